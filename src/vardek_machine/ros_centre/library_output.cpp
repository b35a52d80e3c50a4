/*
 * Redirects two libraries' output into the node's log through callbacks that
 * TakeLibraryOutputIntoTheLog installs for the whole process. ROS messages arrive as a printf
 * format with arguments and are formatted first; the arm library's lines arrive as finished text
 * and only have their level clamped.
 */
#include "vardek_machine/ros_centre/library_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "kelmon_sdk/console_output.h"
#include "rcutils/logging.h"
#include "vardek_machine/logger.h"

namespace orvis::arm_control::ros_centre {

namespace {

spdlog::level::level_enum LevelOfSeverity(int severity) {
  // Thresholds run from the highest down, so fatal messages become err and unset severities debug.
  if (severity >= RCUTILS_LOG_SEVERITY_ERROR) return spdlog::level::err;
  if (severity >= RCUTILS_LOG_SEVERITY_WARN) return spdlog::level::warn;
  if (severity >= RCUTILS_LOG_SEVERITY_INFO) return spdlog::level::info;
  return spdlog::level::debug;
}

// The message of a printf format and its arguments; empty when it cannot be formatted.
std::string Formatted(const char* format, va_list* args) {
  char* text = nullptr;
  if (vasprintf(&text, format, *args) < 0) return {};
  // vasprintf allocates with malloc; the returned string is copied before this owner frees the
  // buffer.
  const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  return text;
}

void LogRosMessage(const rcutils_log_location_t* location, int severity, const char* name,
                   rcutils_time_point_value_t /*timestamp*/, const char* format, va_list* args) {
  const spdlog::source_loc source =
      location == nullptr
          ? spdlog::source_loc{}
          : spdlog::source_loc{location->file_name, static_cast<int>(location->line_number),
                               location->function_name};
  // The text is passed as an argument, so braces in it are not read as placeholders.
  vardek::detail::Log(LevelOfSeverity(severity), source, "[{}]: {}", name, Formatted(format, args));
}

void PostLibraryLine(int level, std::string_view line) {
  // Clamped before the cast: -1 becomes trace, 9 critical.
  const int known = level < spdlog::level::trace      ? spdlog::level::trace
                    : level > spdlog::level::critical ? spdlog::level::critical
                                                      : level;
  vardek::Logger::Instance().PostText(static_cast<spdlog::level::level_enum>(known), line);
}

}  // namespace

void TakeLibraryOutputIntoTheLog() {
  rcutils_logging_set_output_handler(LogRosMessage);
  tarvo::setConsoleOutput(PostLibraryLine);
}

}  // namespace orvis::arm_control::ros_centre
