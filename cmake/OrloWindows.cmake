# The Windows build: the core's server supervision, configuration and
# diagnostics over the Win32 interface of core/src/os, the Windows folders
# of the platform layer, and their tests, which run under Wine
# (scripts/test-windows). The web-view layer is not built here.
find_package(Threads REQUIRED)

# nlohmann/json is header-only: Debian's copy serves, without the rest of
# the host's /usr/include, which must not reach a Windows compiler.
find_path(ORLO_NLOHMANN_INCLUDE nlohmann/json.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/third_party)
file(CREATE_LINK ${ORLO_NLOHMANN_INCLUDE}/nlohmann ${CMAKE_BINARY_DIR}/third_party/nlohmann
  SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
  ${CMAKE_BINARY_DIR}/third_party)

include(OrloBuildInfo)

add_subdirectory(platform)
add_subdirectory(core)
if(ORLO_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
