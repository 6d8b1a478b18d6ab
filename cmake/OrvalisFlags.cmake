# Warning and sanitizer flags shared by every target of the project.
add_library(orvalis_flags INTERFACE)
target_compile_options(orvalis_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
if(ORVALIS_WERROR)
  target_compile_options(orvalis_flags INTERFACE -Werror)
endif()

if(ORVALIS_SANITIZE AND ORVALIS_TSAN)
  message(FATAL_ERROR "ORVALIS_SANITIZE and ORVALIS_TSAN exclude each other: use one tree for each")
endif()

if(ORVALIS_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz tree: every library is instrumented for coverage, so that the
# targets are guided by the code they reach (the targets link libFuzzer).
if(ORVALIS_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# ThreadSanitizer, for the thread-heavy tests that run without Qt's threads
# (Debian's Qt is not built with it). -O1 keeps those tests quick enough.
if(ORVALIS_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()
