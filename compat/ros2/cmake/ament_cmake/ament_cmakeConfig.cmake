# The part of ament_cmake that interface and node packages call, so that their CMakeLists
# build unchanged inside this project.
set(ament_cmake_FOUND TRUE)

if(COMMAND ament_package)
  return()
endif()

# Package metadata is only needed by an install into a ROS 2 prefix.
macro(ament_package)
endmacro()

macro(ament_export_dependencies)
endmacro()

# ament_target_dependencies(<target> [PUBLIC|PRIVATE|INTERFACE] <package>...)
# Every package of this project is a target of its own name.
function(ament_target_dependencies target)
  set(scope PUBLIC)
  set(packages ${ARGN})
  list(GET packages 0 first)
  if(first MATCHES "^(PUBLIC|PRIVATE|INTERFACE)$")
    set(scope ${first})
    list(REMOVE_AT packages 0)
  endif()
  target_link_libraries(${target} ${scope} ${packages})
endfunction()
