# Warnings every target of the project is built with.
add_library(orlo_warnings INTERFACE)
target_compile_options(orlo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough)
if(ORLO_WERROR)
  target_compile_options(orlo_warnings INTERFACE -Werror)
endif()
