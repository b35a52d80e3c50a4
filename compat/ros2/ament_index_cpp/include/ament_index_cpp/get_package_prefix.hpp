// Prefix of an installed package, found through the package index of the prefixes listed in
// AMENT_PREFIX_PATH.
#pragma once

#include <stdexcept>
#include <string>

namespace ament_index_cpp {

// Thrown when no prefix of the search path registers the package.
class PackageNotFoundError : public std::out_of_range {
 public:
  explicit PackageNotFoundError(const std::string& _package_name);
  ~PackageNotFoundError() override;

  std::string package_name;
};

// The first prefix of AMENT_PREFIX_PATH (read at each call, colon-separated, empty entries
// skipped) that holds the index marker share/ament_index/resource_index/packages/<name>.
// Throws PackageNotFoundError for an unknown package and std::runtime_error when the
// variable is unset or empty.
std::string get_package_prefix(const std::string& package_name);

}  // namespace ament_index_cpp
