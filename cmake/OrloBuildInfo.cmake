# Facts fixed at build time, generated into one header for the core.

# Where the update server lives and which key signs the updates. These are
# build settings so that no key or address is written into the sources.
set(ORLO_UPDATE_ENDPOINT
  "https://updates.orlo.app/shop/{{product}}/{{target}}/{{arch}}/{{current_version}}"
  CACHE STRING "Update endpoint template ({{product}}, {{target}}, {{arch}}, {{current_version}} are filled in)")
set(ORLO_UPDATE_PUBKEY "" CACHE STRING
  "Base64 text of the minisign public key file that every update must be signed with")

string(TOLOWER "${CMAKE_SYSTEM_NAME}" ORLO_TARGET_OS)
set(ORLO_TARGET_ARCH "${CMAKE_SYSTEM_PROCESSOR}")

set(ORLO_CORE_SOURCE_DIR "${CMAKE_SOURCE_DIR}/core/src/lib")

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.hpp.in
               ${CMAKE_BINARY_DIR}/generated/shell_core/build_info.hpp @ONLY)
