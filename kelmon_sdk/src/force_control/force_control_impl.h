// The private part of a force-control object: the robot's connection, the reply wait of
// waitCondition, and the command sequence every operation follows.
#pragma once

#include <fmt/ranges.h>
#include <json/value.h>
#include <spdlog/common.h>

#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include "force_control/fc_checks.h"
#include "kelmon_sdk/force_control.h"
#include "kelmon_sdk/format.h"
#include "network/kservice.h"
#include "utils/global_logger.h"

namespace tarvo {

struct BaseForceControl::Impl {
  // Command names are this prefix and a suffix.
  static const std::string FcCmdKey;

  explicit Impl(std::shared_ptr<KService> service) : service(std::move(service)) {}

  // Sends FcCmdKey + suffix with `params`, waiting the link's request wait, and applies the
  // reply rule to the answer.
  void send(const char* suffix, const Json::Value& params, std::error_code& ec);
  void send(const char* suffix, const Json::Value& params, std::error_code& ec,
            std::chrono::nanoseconds timeout);
  // 258 for a refused argument; nothing is sent.
  static void refuse(std::error_code& ec);

  // One line to the robot's log and the global log.
  template <typename... Args>
  void log(spdlog::level::level_enum level, fmt::format_string<Args...> format,
           Args&&... args) const {
    internal::traceLine(service->logger(), level, format, std::forward<Args>(args)...);
  }

  // Values under "eci.fc.set", every element finite, else 258 and the line
  // "<operation> [...] over-range".
  template <std::size_t N>
  void sendSetting(const char* operation, const char* cmd, const std::array<double, N>& values,
                   std::error_code& ec);
  // A monitor limit under "eci.fc.monitor": every element in [0, max], else 258 and the line
  // "<operation> [...] over-range".
  template <std::size_t N>
  void sendMonitorLimit(const char* operation, const char* cmd, const std::array<double, N>& values,
                        double max, std::error_code& ec);

  std::shared_ptr<KService> service;
  std::chrono::nanoseconds condTimeout = std::chrono::seconds(600);
};

namespace internal {

// {"cmd": cmd, "param": param}.
Json::Value fcSetting(const char* cmd, Json::Value param);
// {"values": the doubles as reals}.
Json::Value fcValues(const double* values, std::size_t count, double scale = 1.0);

}  // namespace internal

template <std::size_t N>
void BaseForceControl::Impl::sendSetting(const char* operation, const char* cmd,
                                         const std::array<double, N>& values, std::error_code& ec) {
  if (!internal::allFinite(values)) {
    refuse(ec);
    log(spdlog::level::err, "uid: {} | {} {} over-range", internal::GlobalLogger::uid, operation,
        values);
    return;
  }
  send("set", internal::fcSetting(cmd, internal::fcValues(values.data(), N)), ec);
  log(spdlog::level::info, "uid: {} | {} {} ({})", internal::GlobalLogger::uid, operation, values,
      ec);
}

template <std::size_t N>
void BaseForceControl::Impl::sendMonitorLimit(const char* operation, const char* cmd,
                                              const std::array<double, N>& values, double max,
                                              std::error_code& ec) {
  if (!internal::checkArrayRange(values, 0.0, max)) {
    refuse(ec);
    log(spdlog::level::err, "uid: {} | {} {} over-range", internal::GlobalLogger::uid, operation,
        values);
    return;
  }
  send("monitor", internal::fcSetting(cmd, internal::fcValues(values.data(), N)), ec);
  log(spdlog::level::info, "uid: {} | {} {} ({})", internal::GlobalLogger::uid, operation, values,
      ec);
}

}  // namespace tarvo
