# Warning and sanitizer flags shared by every target of the project.
add_library(orvalis_flags INTERFACE)
target_compile_options(orvalis_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(ORVALIS_WERROR)
  target_compile_options(orvalis_flags INTERFACE -Werror)
endif()

if(ORVALIS_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
endif()
