// Fixtures of the machine tests: a valid machine configuration file and its variants, file
// contents, a check of logged lines by level, a bounded wait, and the constants they share.
#pragma once

#include <spdlog/common.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "support/log_capture.h"
#include "support/wait_until.h"

namespace machine_test {

inline constexpr double kPi = 3.141592653589793;
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every key the shared sections know, with distinct values; `dh_config_path` as given.
YAML::Node ValidMachineConfig(const std::string& dh_config_path);

// The whole content of a file; empty when it cannot be read.
std::string ReadText(const std::string& path);

// Writes `node` as YAML to `path` and returns `path`.
std::string WriteYaml(const std::string& path, const YAML::Node& node);

// True when a line at `level` contains `fragment`.
bool Logged(const test_support::LogCapture& log, spdlog::level::level_enum level,
            const std::string& fragment);

using test_support::WaitUntil;

}  // namespace machine_test
