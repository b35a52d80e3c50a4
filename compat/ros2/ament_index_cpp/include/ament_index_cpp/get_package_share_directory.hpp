// Share directory of an installed package: <prefix>/share/<name>.
#pragma once

#include <string>

#include "ament_index_cpp/get_package_prefix.hpp"

namespace ament_index_cpp {

// Throws as get_package_prefix does.
std::string get_package_share_directory(const std::string& package_name);

}  // namespace ament_index_cpp
