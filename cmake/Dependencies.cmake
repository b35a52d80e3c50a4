# Debian packages the project builds against. Imported targets keep their headers SYSTEM,
# so the project's warnings apply to its own code only.

find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
find_package(Eigen3 REQUIRED NO_MODULE)
# orocos-kdl's package file gives a library name and include folders, no imported target.
find_package(orocos_kdl REQUIRED)
