// Log lines of labelled values of the admittance controller. The label is an argument of the
// format, never format text, and nothing is formatted while INFO is off.
#pragma once

#include <sstream>
#include <string>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/admittance_control.h"

namespace orvis::arm_control::machine::force_control {

namespace detail {

inline bool InfoEnabled() {
  const std::shared_ptr<spdlog::logger> logger = vardek::Logger::Instance().GetLogger();
  return logger && logger->should_log(spdlog::level::info);
}

}  // namespace detail

template <typename T>
void admittanceControl::vardekLogInfoStd(std::string label, const T& values) {
  if (!detail::InfoEnabled()) return;
  std::ostringstream text;
  for (const auto& value : values) text << value << ", ";
  VARDEK_INFO("{}: {}", label, text.str());
}

template <typename T>
void admittanceControl::vardekLogInfoEigen(std::string label, const T& value) {
  if (!detail::InfoEnabled()) return;
  std::ostringstream text;
  text << value;
  VARDEK_INFO("{}:\n{}", label, text.str());
}

}  // namespace orvis::arm_control::machine::force_control
