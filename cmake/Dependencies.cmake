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
# The Debian libraries built on Eigen (orocos-kdl) take malloc as aligned. Under AddressSanitizer
# Eigen would switch to its own aligned blocks, and a block allocated by one scheme would be
# freed by the other wherever inline code of both meets. One scheme for all.
if(ENABLE_SANITIZERS)
  target_compile_definitions(Eigen3::Eigen INTERFACE EIGEN_MALLOC_ALREADY_ALIGNED=1)
endif()
# orocos-kdl's package file gives a library name and include folders, no imported target.
find_package(orocos_kdl REQUIRED)

# liblbfgs as an imported target (its library name, lbfgs, is not taken by a target here).
find_path(LIBLBFGS_INCLUDE_DIR lbfgs.h REQUIRED)
find_library(LIBLBFGS_LIBRARY lbfgs REQUIRED)
add_library(liblbfgs::liblbfgs UNKNOWN IMPORTED)
set_target_properties(liblbfgs::liblbfgs PROPERTIES
  IMPORTED_LOCATION ${LIBLBFGS_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBLBFGS_INCLUDE_DIR})
# The URDF parser and the KDL tree built from a parsed model. Their CMake configurations pull
# in a whole ROS build environment, so the libraries are taken directly.
pkg_check_modules(URDFDOM REQUIRED IMPORTED_TARGET urdfdom)
find_path(KDL_PARSER_INCLUDE_DIR kdl_parser/kdl_parser.hpp REQUIRED)
find_library(KDL_PARSER_LIBRARY kdl_parser REQUIRED)
add_library(kdl_parser::kdl_parser INTERFACE IMPORTED)
target_include_directories(kdl_parser::kdl_parser SYSTEM INTERFACE ${KDL_PARSER_INCLUDE_DIR})
target_link_libraries(kdl_parser::kdl_parser INTERFACE ${KDL_PARSER_LIBRARY} PkgConfig::URDFDOM
  ${orocos_kdl_LIBRARIES})
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# OpenSSL's crypto library: MD5 digests of transferred files.
find_package(OpenSSL REQUIRED)

# Standalone asio (header-only) as a target of its own. Its allocator choice would otherwise
# depend on which standard headers a source includes first: one choice for every source.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio::asio INTERFACE IMPORTED)
set_target_properties(asio::asio PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${ASIO_INCLUDE_DIR}
  INTERFACE_COMPILE_DEFINITIONS "ASIO_STANDALONE;ASIO_NO_DEPRECATED;ASIO_DISABLE_STD_ALIGNED_ALLOC")

# LAPACK (liblapack-dev) for the closed-form solver's eigenproblem.
find_package(LAPACK REQUIRED)

# DDS (cyclonedds-dev) for the ROS 2 stand-in's DDS transport; idlc (cyclonedds-tools)
# generates the reference types its tests compare against.
find_package(CycloneDDS REQUIRED)
