// The receive time-out of the real-time loop from "kelmonsdk_config.json".
#include <json/reader.h>
#include <json/value.h>

#include <fstream>
#include <stdexcept>

#include "motion_control_rt/rt_loop_impl.h"

namespace tarvo::internal {

namespace {

constexpr int kShortestTimeoutMs = 1;
constexpr int kLongestTimeoutMs = 4;

}  // namespace

std::chrono::milliseconds readRtTimeout(const std::string& path) {
  const std::chrono::milliseconds fallback(kShortestTimeoutMs);
  std::ifstream file(path);
  if (!file.is_open()) return fallback;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, file, &root, &errors)) {
    throw std::runtime_error(path + ": " + errors);
  }
  if (!root.isObject() || !root["rt"].isObject()) return fallback;
  const Json::Value& value = root["rt"]["_timeout_"];
  // Only a number written as an integer: 2.0 is a real.
  if (value.type() != Json::intValue && value.type() != Json::uintValue) return fallback;
  if (!value.isInt()) return fallback;
  const int ms = value.asInt();
  if (ms < kShortestTimeoutMs || ms > kLongestTimeoutMs) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace tarvo::internal
