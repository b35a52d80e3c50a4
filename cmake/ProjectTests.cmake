# Registration of tests and benchmarks. Every ctest entry gets a label and a time-out.

set(PROJECT_TEST_DEFAULT_TIMEOUT 60)

# The DDS configuration every test and benchmark that uses DDS runs with: loopback only.
get_filename_component(PROJECT_DDS_CONFIG ${CMAKE_CURRENT_LIST_DIR}/../config/cyclonedds_localhost.xml
  ABSOLUTE)

# Cross-process cases start programs of their own as children (the driver, DDS peers) and keep
# the node's real-time bounds, so they run one at a time; every other test runs beside them.
# They come first, so that their chain overlaps the other tests rather than running alone at
# the end.
set(PROJECT_CROSS_PROCESS_PROPERTIES RESOURCE_LOCK cross_process COST 1000)

if(VARDEK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
find_package(benchmark REQUIRED)

# add_project_test(<name> SOURCES <src>... LABELS <label>... [LIBRARIES <lib>...]
#                  [TIMEOUT <s>] [ENVIRONMENT <VAR=value>...] [RUN_ALONE]
#                  [CROSS_PROCESS [<case regex>...]])
# Builds a GoogleTest program and registers each of its cases with ctest at test time.
# RUN_ALONE: its cases close a control loop on the clock (a tracker against a simulated plant),
# which a machine busy with other tests throws off, so each runs with no other test beside it.
# CROSS_PROCESS: its cases start the driver or a DDS peer as a child and run one at a time with
# the others that do; with regular expressions, only the cases whose ctest names match one.
function(add_project_test name)
  cmake_parse_arguments(arg "RUN_ALONE" "TIMEOUT"
    "SOURCES;LABELS;LIBRARIES;ENVIRONMENT;CROSS_PROCESS" ${ARGN})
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
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${arg_TIMEOUT})

  # Discovery would split list-valued properties into separate words, so the labels and the
  # environment go onto the discovered cases in a script that ctest reads after discovery.
  # Only tests labelled dds leave the process, and those only on loopback.
  set(labels "${arg_LABELS}")
  set(scheduling_properties "")
  set(cross_process_cases "")
  if("CROSS_PROCESS" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    set(scheduling_properties "${PROJECT_CROSS_PROCESS_PROPERTIES}")
  elseif(arg_CROSS_PROCESS)
    set(cross_process_cases "${arg_CROSS_PROCESS}")
  endif()
  if(arg_RUN_ALONE)
    list(APPEND scheduling_properties RUN_SERIAL TRUE)
  endif()
  set(environment "${arg_ENVIRONMENT}")
  if("dds" IN_LIST arg_LABELS)
    list(PREPEND environment "CYCLONEDDS_URI=file://${PROJECT_DDS_CONFIG}")
  else()
    list(PREPEND environment "ROS2_COMPAT_TRANSPORT=inproc")
  endif()
  set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(CONFIGURE OUTPUT ${properties_file} @ONLY CONTENT [=[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES
    LABELS [==[@labels@]==] ENVIRONMENT [==[@environment@]==] @scheduling_properties@)
  set(cross_process_patterns [==[@cross_process_cases@]==])
  set(cross_process_tests "")
  foreach(pattern IN LISTS cross_process_patterns)
    set(matched FALSE)
    foreach(case IN LISTS @name@_TESTS)
      if(case MATCHES "${pattern}")
        list(APPEND cross_process_tests "${case}")
        set(matched TRUE)
      endif()
    endforeach()
    if(NOT matched)
      message(WARNING "@name@: the CROSS_PROCESS pattern '${pattern}' matches no case")
    endif()
  endforeach()
  if(cross_process_tests)
    list(REMOVE_DUPLICATES cross_process_tests)
    set_tests_properties(${cross_process_tests} PROPERTIES @PROJECT_CROSS_PROCESS_PROPERTIES@)
  endif()
endif()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
endfunction()

# add_project_bench(<name> SOURCES <src>... [LIBRARIES <lib>...] [ENVIRONMENT <VAR=value>...]
#                   [DDS] [CROSS_PROCESS])
# Builds a Google Benchmark program and runs it once from ctest with a minimal time,
# so that it keeps building and running. Nothing about its timings is asserted, but a
# benchmark that reports an error (SkipWithError) fails its entry. A DDS benchmark runs on
# loopback; the others keep their ROS 2 nodes in process. CROSS_PROCESS: it starts programs of
# its own, and runs one at a time with the cross-process tests.
function(add_project_bench name)
  cmake_parse_arguments(arg "DDS;CROSS_PROCESS" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} benchmark::benchmark)
  add_test(NAME bench.${name} COMMAND ${name} --benchmark_min_time=0.01)
  if(arg_DDS)
    set(environment "CYCLONEDDS_URI=file://${PROJECT_DDS_CONFIG}")
  else()
    set(environment "ROS2_COMPAT_TRANSPORT=inproc")
  endif()
  if(arg_CROSS_PROCESS)
    set_tests_properties(bench.${name} PROPERTIES ${PROJECT_CROSS_PROCESS_PROPERTIES})
  endif()
  list(APPEND environment ${arg_ENVIRONMENT})
  set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 120
    ENVIRONMENT "${environment}" FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()
