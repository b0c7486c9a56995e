# Compiles through ccache when it is installed, so that the several build
# trees of one test run, and clones of the repository on one machine, share
# what was compiled once. Paths below the source tree are hashed relative to
# it and the build folder is left out of the hash, so the same file compiled
# in another clone or tree is a hit.
option(ORLO_CCACHE "Compile through ccache when it is installed" ON)
if(ORLO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ORLO_CCACHE_PROGRAM ccache)
  if(ORLO_CCACHE_PROGRAM)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
                 ${ORLO_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endif()
