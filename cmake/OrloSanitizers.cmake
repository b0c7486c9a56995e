# ORLO_SANITIZE="address,undefined" or "thread" instruments every target.
if(ORLO_SANITIZE)
  add_compile_options(-fsanitize=${ORLO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORLO_SANITIZE})
  # GCC's flow analysis loses track of initialisation in instrumented code
  # and then warns inside the standard library (std::regex among others).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# ORLO_FUZZ builds the libFuzzer targets: every target gets coverage
# instrumentation, so the fuzzers see the paths taken inside the core.
if(ORLO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORLO_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
