# Facts fixed at build time, generated for the core: a header with what is
# the same for every build for one system, and one source file with what a
# release sets (version, update endpoint and key) and where the sources are,
# so that a build of another release, or a clone elsewhere, compiles that
# file again and links, and the compiler cache serves the rest.

# Where the update server lives and which key signs the updates. These are
# build settings so that no key or address is written into the sources.
# {{product}} is the role ("admin", "client", "tv"): each role's program is
# updated from its own path.
set(ORLO_UPDATE_ENDPOINT
  "https://updates.orlo.app/shop/{{product}}/{{target}}/{{arch}}/{{current_version}}"
  CACHE STRING "Update endpoint template ({{product}}, {{target}}, {{arch}}, {{current_version}} are filled in)")
# The public half of the release key pair (minisign key id BD52F280C12782D1):
# the base64 text of its two-line public key file.
set(ORLO_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkQ1MkYyODBDMTI3ODJEMQpSV1RSZ2lmQmdQSlN2UW5VU1Y1VUdaUHNmcGFEU2NsdlpnYzF4YmR2SG1sMGFvd2RPTVphY0JyQwo="
  CACHE STRING "Base64 text of the minisign public key file that every update must be signed with")

string(TOLOWER "${CMAKE_SYSTEM_NAME}" ORLO_TARGET_OS)
set(ORLO_TARGET_ARCH "${CMAKE_SYSTEM_PROCESSOR}")

set(ORLO_CORE_SOURCE_DIR "${CMAKE_SOURCE_DIR}/core/src/lib")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.hpp.in
               ${CMAKE_BINARY_DIR}/generated/shell_core/build_info.hpp @ONLY)
set(ORLO_BUILD_INFO_SOURCE ${CMAKE_BINARY_DIR}/generated/shell_core/build_info.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.cpp.in ${ORLO_BUILD_INFO_SOURCE} @ONLY)
