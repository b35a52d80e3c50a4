// For benchmarks that load the arm's description staged in the build tree: no logger output
// on standard output, and the staged prefix first on the package path. Call before the logger
// starts.
#pragma once

#include <cstdlib>
#include <string>

namespace bench_support {

inline void UseStagedPrefix(const char* staged_prefix) {
  setenv("SPDLOG_STDOUT", "false", 1);
  const char* prefix = std::getenv("AMENT_PREFIX_PATH");
  const std::string path = std::string(staged_prefix) + (prefix ? std::string(":") + prefix : "");
  setenv("AMENT_PREFIX_PATH", path.c_str(), 1);
}

}  // namespace bench_support
