// The library's process-wide daily trace log, "logs/global_logger_YYYY-MM-DD.log" under the
// working directory, and the robot identifier at the head of its lines ("uid: {} | ").
#pragma once

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tarvo::internal {

// A text shared between threads: replaced by assignment, read as a copy.
class SharedText {
 public:
  explicit SharedText(std::string text) : text_(std::move(text)) {}

  SharedText& operator=(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(text);
    return *this;
  }

  std::string get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

class GlobalLogger {
 public:
  // "default_uid" until a robot connects; then the abbreviation of the robot's id.
  static SharedText uid;

  // The global logger, created on the first call. Throws when the log directory or file
  // cannot be used; a later call tries again.
  static std::shared_ptr<spdlog::logger>& get_logger();

  // Makes the daily logger (7 files kept, older ones deleted now), sets every registered
  // logger to debug, installs error_handler for all loggers and flushes them every 500 ms.
  static std::shared_ptr<spdlog::logger> create_logger();

  // Writes the logging library's error to the global log. A failure of that line on the same
  // thread is dropped instead of reported again.
  static void error_handler(const std::string& message);

  // Longer than 11 characters: the first 8, "-" and the last 4; otherwise unchanged.
  static std::string get_abbreviation(const std::string& text);
};

// Flushes every logger registered with spdlog every 500 ms, from the first call to the end of
// the process. The global log and each robot's log start it.
void startPeriodicFlush();

// Deletes the daily files of `logFile` ("dir/name.ext" is written as "dir/name_<date>.ext")
// but those of the `keep` greatest dates, compared as text. Other files stay.
void removeSurplusDailyFiles(const std::string& logFile, std::size_t keep);

// Writes one line to the global log. When the log cannot be created the line is dropped; the
// next line tries again.
template <typename... Args>
void traceLine(spdlog::level::level_enum level, fmt::format_string<Args...> format,
               Args&&... args) noexcept {
  try {
    GlobalLogger::get_logger()->log(level, format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

// Writes one line to the robot's logger, when there is one, and the same line to the global
// log; dropped where a logger fails.
template <typename... Args>
void traceLine(const std::shared_ptr<spdlog::logger>& robotLogger, spdlog::level::level_enum level,
               fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    const std::string line = fmt::format(format, std::forward<Args>(args)...);
    if (robotLogger) robotLogger->log(level, line);
    GlobalLogger::get_logger()->log(level, line);
  } catch (...) {
  }
}

}  // namespace tarvo::internal

template <>
struct fmt::formatter<tarvo::internal::SharedText> : fmt::formatter<fmt::string_view> {
  fmt::format_context::iterator format(const tarvo::internal::SharedText& text,
                                       fmt::format_context& ctx) const {
    const std::string value = text.get();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(value), ctx);
  }
};
