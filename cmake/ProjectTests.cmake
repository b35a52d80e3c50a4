# Registration of tests and benchmarks. Every ctest entry gets a label and a time-out.

set(PROJECT_TEST_DEFAULT_TIMEOUT 60)

if(VARDEK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
find_package(benchmark REQUIRED)

# add_project_test(<name> SOURCES <src>... LABELS <label>... [LIBRARIES <lib>...]
#                  [TIMEOUT <s>] [ENVIRONMENT <VAR=value>...])
# Builds a GoogleTest program and registers each of its cases with ctest at test time.
function(add_project_test name)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;LABELS;LIBRARIES;ENVIRONMENT" ${ARGN})
  if(NOT arg_SOURCES OR NOT arg_LABELS)
    message(FATAL_ERROR "add_project_test(${name}) needs SOURCES and LABELS")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT ${PROJECT_TEST_DEFAULT_TIMEOUT})
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${arg_TIMEOUT})
  # Discovery flattens list-valued PROPERTIES, keeping only their first entry; a file that ctest
  # reads after discovery sets every label and variable on the discovered cases instead.
  set(list_properties "LABELS [==[${arg_LABELS}]==]")
  if(arg_ENVIRONMENT)
    string(APPEND list_properties " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_list_properties.cmake")
  file(WRITE "${properties_file}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ${list_properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
endfunction()

# add_project_bench(<name> SOURCES <src>... [LIBRARIES <lib>...])
# Builds a Google Benchmark program and runs it once from ctest with a minimal time,
# so that it keeps building and running. Nothing about its timings is asserted.
function(add_project_bench name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} benchmark::benchmark)
  add_test(NAME bench.${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 120)
endfunction()
