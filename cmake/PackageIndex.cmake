# Packages found through the package index: share files plus the index marker
# share/ament_index/resource_index/packages/<name>, in a prefix.
#
# PACKAGE_STAGING_PREFIX is the prefix inside the build tree; pointing AMENT_PREFIX_PATH at it
# finds every package staged there without installing.

set(PACKAGE_STAGING_PREFIX ${PROJECT_BINARY_DIR}/prefix)

# add_index_package(<name> [SUBDIRECTORY <dir>] [FILES <file>...] [DIRECTORIES <dir>...])
# Copies the files and directories (relative to the calling folder) into share/<name> of the
# staging prefix, or into share/<name>/<SUBDIRECTORY>, at configure time, writes the marker,
# and installs all of it under CMAKE_INSTALL_PREFIX with the same layout.
function(add_index_package name)
  cmake_parse_arguments(arg "" "SUBDIRECTORY" "FILES;DIRECTORIES" ${ARGN})
  set(share_dir share/${name})
  if(arg_SUBDIRECTORY)
    set(share_dir ${share_dir}/${arg_SUBDIRECTORY})
  endif()
  set(share ${PACKAGE_STAGING_PREFIX}/${share_dir})
  set(marker ${PACKAGE_STAGING_PREFIX}/share/ament_index/resource_index/packages/${name})

  foreach(file ${arg_FILES})
    configure_file(${file} ${share}/${file} COPYONLY)
  endforeach()
  foreach(dir ${arg_DIRECTORIES})
    file(GLOB_RECURSE entries RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
    foreach(entry ${entries})
      configure_file(${entry} ${share}/${entry} COPYONLY)
    endforeach()
  endforeach()
  file(CONFIGURE OUTPUT ${marker} CONTENT "")

  install(FILES ${arg_FILES} DESTINATION ${share_dir})
  install(DIRECTORY ${arg_DIRECTORIES} DESTINATION ${share_dir})
  install(FILES ${marker} DESTINATION share/ament_index/resource_index/packages)
endfunction()
