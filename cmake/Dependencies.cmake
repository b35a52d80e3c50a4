# Debian packages the project builds against. Imported targets keep their headers SYSTEM,
# so the project's warnings apply to its own code only.

find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(jsoncpp REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_package(yaml-cpp REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(orocos_kdl REQUIRED)

# liblbfgs as an imported target (its library name, lbfgs, is not taken by a target here).
find_path(LIBLBFGS_INCLUDE_DIR lbfgs.h REQUIRED)
find_library(LIBLBFGS_LIBRARY lbfgs REQUIRED)
add_library(liblbfgs::liblbfgs UNKNOWN IMPORTED)
set_target_properties(liblbfgs::liblbfgs PROPERTIES
  IMPORTED_LOCATION ${LIBLBFGS_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBLBFGS_INCLUDE_DIR})
# orocos-kdl's package file gives a library name and include folders, no imported target.
