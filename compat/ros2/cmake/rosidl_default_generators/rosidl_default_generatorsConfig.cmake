# rosidl_generate_interfaces(<package> <file>... [DEPENDENCIES <package>...])
#
# Generates the C++ headers of an interface package at build time, again whenever a
# definition or the generator changes, and makes the package a header-only target of its
# name. Packages with actions depend on the action protocol packages without saying so.
# After the call, find_package(<package>) succeeds, so that later packages can name it.
set(rosidl_default_generators_FOUND TRUE)

if(COMMAND rosidl_generate_interfaces)
  return()
endif()

set(ROSIDL_GENERATOR_DIR "${CMAKE_CURRENT_LIST_DIR}/../../rosidl" CACHE INTERNAL "")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ROSIDL_GENERATOR_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "")

function(rosidl_generate_interfaces package)
  cmake_parse_arguments(arg "ADD_LINTER_TESTS;SKIP_INSTALL" "LIBRARY_NAME" "DEPENDENCIES"
                        ${ARGN})
  set(files)
  set(has_action FALSE)
  foreach(file IN LISTS arg_UNPARSED_ARGUMENTS)
    cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${file})
    if(file MATCHES "\\.action$")
      set(has_action TRUE)
    endif()
  endforeach()
  set(dependencies ${arg_DEPENDENCIES})
  if(has_action)
    list(APPEND dependencies action_msgs unique_identifier_msgs builtin_interfaces)
    list(REMOVE_DUPLICATES dependencies)
  endif()

  set(out_dir ${CMAKE_BINARY_DIR}/rosidl_generated/${package})
  set(generator ${ROSIDL_GENERATOR_DIR}/rosidl_gen.py)
  set(command ${ROSIDL_GENERATOR_PYTHON} ${generator} --package ${package} --output-dir ${out_dir})
  execute_process(COMMAND ${command} --list-outputs ${files}
                  OUTPUT_VARIABLE outputs RESULT_VARIABLE result ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "rosidl_generate_interfaces(${package}): ${error}")
  endif()
  string(REPLACE "\n" ";" outputs "${outputs}")
  file(GLOB generator_sources ${ROSIDL_GENERATOR_DIR}/*.py)

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${command} ${files}
    DEPENDS ${files} ${generator_sources}
    COMMENT "Generating C++ interfaces of ${package}"
    VERBATIM)
  add_custom_target(${package}__rosidl_generator_cpp DEPENDS ${outputs})

  add_library(${package} INTERFACE)
  target_include_directories(${package} INTERFACE ${out_dir})
  target_link_libraries(${package} INTERFACE rosidl_runtime_cpp ${dependencies})
  add_dependencies(${package} ${package}__rosidl_generator_cpp)

  set(config_dir ${CMAKE_BINARY_DIR}/rosidl_packages/${package})
  file(WRITE ${config_dir}/${package}Config.cmake "set(${package}_FOUND TRUE)\n")
  set(${package}_DIR ${config_dir} CACHE INTERNAL "")
endfunction()
