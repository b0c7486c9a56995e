# ORLO_SANITIZE="address,undefined" or "thread" instruments every target.
if(ORLO_SANITIZE)
  add_compile_options(-fsanitize=${ORLO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ORLO_SANITIZE})
endif()
