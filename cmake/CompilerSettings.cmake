# Compiler launcher, warnings and sanitizers for all of the project's own targets.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)

if(ENABLE_SANITIZERS)
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  # GCC's flow analysis gives false maybe-uninitialized reports under the sanitizers.
  add_compile_options(${sanitizer_flags} $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  add_link_options(${sanitizer_flags})
endif()

option(ENABLE_THREAD_SANITIZER "Build with ThreadSanitizer instead of ASan and UBSan" OFF)
if(ENABLE_THREAD_SANITIZER)
  if(ENABLE_SANITIZERS)
    message(FATAL_ERROR "ENABLE_THREAD_SANITIZER and ENABLE_SANITIZERS exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
