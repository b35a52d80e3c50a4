// Process-wide logging singleton of the node and its logging macros.
//
// Every line is "<nnn> [LEVEL] <message>": a three-column running number of the lines that
// are written (modulo 128), the level tag and the message. Sinks and level come from
// SPDLOG_STDOUT, SPDLOG_SYSTEMD and SPDLOG_LEVEL, read once when the singleton is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/systemd_sink.h>

namespace vardek {

class Logger {
 public:
  static Logger& Instance() {
    static Logger instance("spdlog");
    return instance;
  }

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  std::shared_ptr<spdlog::logger> GetLogger() const { return logger_; }

  // Advances the line counter for a line that will be written and returns its number.
  uint8_t GetCount(spdlog::level::level_enum&& level) {
    if (level >= level_) {
      return static_cast<uint8_t>(count_.fetch_add(1, std::memory_order_relaxed) + 1) & 0x7F;
    }
    return count_.load(std::memory_order_relaxed) & 0x7F;
  }

  static spdlog::level::level_enum ReadLogLevelFromEnv() {
    const char* value = std::getenv("SPDLOG_LEVEL");
    if (value == nullptr) {
      std::fputs("environment variable SPDLOG_LEVEL is not set, and set default level\n", stdout);
      return spdlog::level::info;
    }
    static const std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warning", spdlog::level::warn},
        {"error", spdlog::level::err},   {"critical", spdlog::level::critical}};
    for (const auto& [name, level] : kLevels) {
      if (name == value) return level;
    }
    std::fputs("environment variable SPDLOG_LEVEL is invalid, and set default level\n", stdout);
    return spdlog::level::info;
  }

  static bool IsEnableStdOut() {
    const char* value = std::getenv("SPDLOG_STDOUT");
    if (value == nullptr) {
      std::fputs("environment variable SPDLOG_STDOUT is not set, and set true\n", stdout);
      return true;
    }
    const std::string_view text(value);
    if (text == "true") return true;
    if (text == "false") return false;
    std::fputs("environment variable SPDLOG_STDOUT is invalid, and set true\n", stdout);
    return true;
  }

  static bool IsEnableSystemd() {
    const char* value = std::getenv("SPDLOG_SYSTEMD");
    if (value == nullptr) {
      std::fputs("environment variable SPDLOG_SYSTEMD is not set, and set false\n", stdout);
      return false;
    }
    const std::string_view text(value);
    if (text == "true") return true;
    if (text == "false") return false;
    std::fputs("environment variable SPDLOG_SYSTEMD is invalid, and set false\n", stdout);
    return false;
  }

 private:
  explicit Logger(std::string&& name) {
    // Set-up errors of the logging library are ignored; what was set up before stays.
    try {
      std::vector<spdlog::sink_ptr> sinks;
      if (IsEnableStdOut()) {
        sinks.push_back(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>());
      }
      if (IsEnableSystemd()) {
        sinks.push_back(std::make_shared<spdlog::sinks::systemd_sink_mt>());
      }
      logger_ = std::make_shared<spdlog::logger>(std::move(name), sinks.begin(), sinks.end());
      level_ = ReadLogLevelFromEnv();
      logger_->set_level(level_);
      logger_->set_pattern("%v", spdlog::pattern_time_type::local);
    } catch (...) {
    }
    std::fflush(stdout);
  }

  std::shared_ptr<spdlog::logger> logger_;
  std::atomic<uint8_t> count_{0};
  spdlog::level::level_enum level_{spdlog::level::info};
};

namespace detail {

inline constexpr std::string_view LevelPrefix(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::debug:
      return "{0:3d} [DEBUG] ";
    case spdlog::level::info:
      return "{0:3d} [INFO] ";
    case spdlog::level::warn:
      return "{0:3d} [WARN] ";
    default:
      return "{0:3d} [ERROR] ";
  }
}

// Formats one line and hands it to the logger as plain text: the message is never
// interpreted as a format string a second time, so braces in it are written verbatim.
template <typename... Args>
void Log(spdlog::level::level_enum level, const spdlog::source_loc& location,
         fmt::format_string<Args...> format, Args&&... args) {
  Logger& instance = Logger::Instance();
  const std::shared_ptr<spdlog::logger> logger = instance.GetLogger();
  if (!logger || !logger->should_log(level)) return;
  fmt::memory_buffer message;
  fmt::format_to(fmt::appender(message), format, std::forward<Args>(args)...);
  const unsigned number = instance.GetCount(spdlog::level::level_enum{level});
  fmt::memory_buffer line;
  fmt::format_to(fmt::appender(line), fmt::runtime(LevelPrefix(level)), number);
  line.append(message.data(), message.data() + message.size());
  logger->log(location, level, spdlog::string_view_t(line.data(), line.size()));
}

// Writes the check line of a call that left `ec` holding an error; true then.
inline bool LogFailedCode(const std::error_code& ec, const char* file, int line,
                          const char* function) {
  if (!ec) return false;
  Log(spdlog::level::err, spdlog::source_loc{file, line, function},
      "check file {} line {} ec error code {} message: {}", file, line, ec.value(), ec.message());
  return true;
}

}  // namespace detail
}  // namespace vardek

#define VARDEK_LOG_AT(level, ...)                                                          \
  ::vardek::detail::Log(                                                                   \
      level, ::spdlog::source_loc{__FILE__, __LINE__, static_cast<const char*>(__func__)}, \
      __VA_ARGS__)

#define VARDEK_DEBUG(...) VARDEK_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define VARDEK_INFO(...) VARDEK_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define VARDEK_WARN(...) VARDEK_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define VARDEK_ERROR(...) VARDEK_LOG_AT(::spdlog::level::err, __VA_ARGS__)

// Runs a call that answers bool; on false logs "<call> failed file <file> line <line>" at
// error level and makes the enclosing function return false.
#define VARDEK_CHECK(call)                                                  \
  do {                                                                      \
    if (!(call)) {                                                          \
      VARDEK_ERROR("{} failed file {} line {}", #call, __FILE__, __LINE__); \
      return false;                                                         \
    }                                                                       \
  } while (false)

// True when `ec` holds an error, after writing "check file <file> line <line> ec error code
// <value> message: <text>" at error level; false, silently, otherwise.
#define VARDEK_EC_FAILED(ec) \
  ::vardek::detail::LogFailedCode((ec), __FILE__, __LINE__, static_cast<const char*>(__func__))
