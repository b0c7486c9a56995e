# Read by CPack before it writes the packages. The admin package depends on
# the system's nodejs when its app folder's "node" links to that runtime, at
# the lowest version its Shop server asks for; a runtime carried in the folder
# needs no such dependency (its libraries are found like the executable's).
if(NOT DEFINED CPACK_ORLO_ADMIN_FOLDER OR DEFINED ORLO_ADMIN_DEPENDS_SET)
  return()
endif()
set(ORLO_ADMIN_DEPENDS_SET TRUE)
if(IS_SYMLINK "${CPACK_ORLO_ADMIN_FOLDER}/node")
  execute_process(
    COMMAND ${CPACK_ORLO_NODE_REQUIREMENT} --minimum ${CPACK_ORLO_ADMIN_FOLDER}/server/package.json
    OUTPUT_VARIABLE minimum OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(minimum)
    set(node_depends "nodejs (>= ${minimum})")
  else()
    set(node_depends "nodejs")
  endif()
  set(CPACK_DEBIAN_ADMIN_PACKAGE_DEPENDS "${node_depends}, ${CPACK_DEBIAN_ADMIN_PACKAGE_DEPENDS}")
endif()
