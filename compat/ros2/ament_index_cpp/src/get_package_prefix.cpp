/*
 * Splits the search variable into directories and probes each in turn for a marker file named
 * after the package. The list is built in full before the first probe, so a missing variable is
 * reported before any package is looked for.
 */
#include "ament_index_cpp/get_package_prefix.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace ament_index_cpp {

namespace {

constexpr char kPrefixPathVariable[] = "AMENT_PREFIX_PATH";
constexpr char kPackagesIndex[] = "share/ament_index/resource_index/packages";

std::vector<std::string> searchPaths() {
  const char* value = std::getenv(kPrefixPathVariable);
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string("Environment variable '") + kPrefixPathVariable +
                             "' is not set or empty");
  }
  std::vector<std::string> paths;
  const std::string list(value);
  size_t begin = 0;
  // For "a::b" begin takes the values 0, 2 and 3, and the pass at 2 finds end == begin and adds
  // nothing. After the last entry begin becomes size + 1, which ends the loop.
  while (begin <= list.size()) {
    size_t end = list.find(':', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) paths.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return paths;
}

}  // namespace

PackageNotFoundError::PackageNotFoundError(const std::string& _package_name)
    : std::out_of_range("package '" + _package_name + "' not found"), package_name(_package_name) {}

PackageNotFoundError::~PackageNotFoundError() = default;

std::string get_package_prefix(const std::string& package_name) {
  for (const std::string& prefix : searchPaths()) {
    std::error_code error;
    const std::filesystem::path marker =
        std::filesystem::path(prefix) / kPackagesIndex / package_name;
    // The error_code overload answers false for a path that cannot be examined, so the search
    // moves on to the next prefix instead of throwing. A directory at that path does not count as
    // a marker.
    if (std::filesystem::is_regular_file(marker, error)) return prefix;
  }
  throw PackageNotFoundError(package_name);
}

}  // namespace ament_index_cpp
