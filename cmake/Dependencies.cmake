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

# OpenSSL's crypto library: MD5 digests of transferred files.
find_package(OpenSSL REQUIRED)

# Standalone asio (header-only) as a target of its own.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio::asio INTERFACE IMPORTED)
set_target_properties(asio::asio PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ASIO_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS "ASIO_STANDALONE;ASIO_NO_DEPRECATED")
