# Compiler launcher, warnings, sanitizers and batched compilation for all of the project's own
# targets.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# __FILE__ relative to the checkout: a batch includes its sources by absolute path, and file
# names in the code would otherwise keep another clone from reusing the compiler cache.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

add_compile_options(-Wall -Wextra)

# Batches share the parsing of the headers and the code of the templates instantiated in them,
# which is most of the time a file of the node takes.
set(CMAKE_UNITY_BUILD ${VARDEK_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# add_subdirectory_file_by_file(<dir>): a folder whose sources share file-local names, or
# declare a name that another source's header takes for something else, compiles file by file.
function(add_subdirectory_file_by_file dir)
  set(CMAKE_UNITY_BUILD OFF)
  add_subdirectory(${dir})
endfunction()

if(ENABLE_SANITIZERS)
  # The pointer checks of UBSan that AddressSanitizer covers (a null or out-of-object access
  # faults there) cost GCC a quarter of the compile time of a file; they stay off.
  set(sanitizer_flags
      -fsanitize=address,undefined
      -fno-sanitize=null,pointer-overflow,object-size,nonnull-attribute,returns-nonnull-attribute
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # GCC's flow analysis gives false maybe-uninitialized reports under the sanitizers.
  add_compile_options(${sanitizer_flags} $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  add_link_options(${sanitizer_flags})
  # Every check site's data holds addresses: a position-independent program relocates some
  # 1.5 million of them at each start, a third of the start-up of each test. The sanitized
  # tree's programs are linked at fixed addresses instead; shared libraries stay as they are.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

option(ENABLE_THREAD_SANITIZER "Build with ThreadSanitizer instead of ASan and UBSan" OFF)
if(ENABLE_THREAD_SANITIZER)
  if(ENABLE_SANITIZERS)
    message(FATAL_ERROR "ENABLE_THREAD_SANITIZER and ENABLE_SANITIZERS exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Line tables are all that the sanitizers' reports and a debugger's backtrace need; full debug
# information of the variables takes a third of the build. It comes after the build type's -g.
# A sanitized tree is for finding faults, not for speed: -O1, the sanitizers' own advice, takes
# a quarter less compile time than the build type's -O2 and still keeps the loops fast enough.
if(ENABLE_SANITIZERS OR ENABLE_THREAD_SANITIZER)
  add_compile_options(-g1 -O1)
endif()
