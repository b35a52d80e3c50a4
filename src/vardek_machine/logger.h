// Process-wide logging singleton of the node and its logging macros.
//
// Every line is "<nnn> [LEVEL] <message>": a three-column running number of the lines that
// are written (modulo 128), the level tag and the message. Sinks and level come from
// SPDLOG_STDOUT, SPDLOG_SYSTEMD and SPDLOG_LEVEL, read once when the singleton is built.
//
// A statement formats its line and hands it to a bounded queue, without a lock and without a
// wait; one background thread writes the queued lines to the sinks, so no caller waits on a
// terminal, a pipe, the journal or the writer. Lines that come at a steady rate wait up to 10 ms,
// to be written in batches; WARN and ERROR lines are flushed as soon as they are written, and an
// ERROR line wakes the writer. DEBUG and INFO lines find the queue full kReserveLines short of
// its size, which is kept for WARN and ERROR lines, of which one thread holds at most
// kSourceShareLines at once; a line that finds no place is dropped, and a WARN line says how many
// were before the next line written. The queued lines are written when the process exits (for at
// most 2 s), on an uncaught exception, on SIGABRT, SIGSEGV, SIGBUS or SIGFPE, and on SIGINT or
// SIGTERM, each signal only where its action was still the default when the logger started (or,
// for SIGINT and SIGTERM, at InstallSignalDrain).
//
// Standard output that loses its reader ends nothing: SIGPIPE is ignored where its action was the
// default, and the writer stops writing there (buffered_stdout_sink.h). Nor does a terminal that
// the process writes to from the background under `stty tostop` stop it: SIGTTOU is ignored
// where its action was the default. A standard output or error
// descriptor that is not open when the process starts is opened on /dev/null, so that no line goes
// into a file or socket that takes its number later.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace vardek {

namespace detail {
class LineRing;
class LineWriter;
}  // namespace detail

class Logger {
 public:
  // Lines the queue holds; DEBUG and INFO lines may take all but kReserveLines of them, and the
  // lines of one thread at most kSourceShareLines of the reserve.
  static constexpr std::size_t kQueueLines = 8192;
  static constexpr std::size_t kReserveLines = 512;
  static constexpr std::size_t kSourceShareLines = 64;

  static Logger& Instance() {
    static Logger instance("spdlog");
    return instance;
  }

  // Writes every queued line before the sinks go; after 2 s leaves the writer thread, which may
  // be stuck in a sink, to the end of the process.
  ~Logger();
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

  // A further sink beside those of the environment, with the node's pattern; safe while other
  // threads log. Lines already queued reach it too.
  void AddSink(spdlog::sink_ptr sink);
  void RemoveSink(const spdlog::sink_ptr& sink);

  // Any thread, without a wait: hands `text` on as one line, as it is (no number, no level tag)
  // and whatever the level set; `level` decides the sinks and the queue's reserve, as for a line
  // logged. Dropped and counted when the queue is full.
  void PostText(spdlog::level::level_enum level, std::string_view text);

  // Ends the writer's rest and waits until every line handed over before the call has been
  // written and flushed, for at most `limit`; false when the writer did not get there in time.
  bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Writes the queued lines at SIGINT and SIGTERM where the program has left them their default
  // action, as at the start; for a program whose own handlers are gone again.
  void InstallSignalDrain();

  // The three readers of the environment append what they have to say to `notices`, which the
  // writer thread puts on standard output ahead of every line.
  static spdlog::level::level_enum ReadLogLevelFromEnv(std::string& notices) {
    const char* value = std::getenv("SPDLOG_LEVEL");
    if (value == nullptr) {
      notices += "environment variable SPDLOG_LEVEL is not set, and set default level\n";
      return spdlog::level::info;
    }
    static const std::pair<std::string_view, spdlog::level::level_enum> kLevels[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warning", spdlog::level::warn},
        {"error", spdlog::level::err},   {"critical", spdlog::level::critical}};
    for (const auto& [name, level] : kLevels) {
      if (name == value) return level;
    }
    notices += "environment variable SPDLOG_LEVEL is invalid, and set default level\n";
    return spdlog::level::info;
  }

  static bool IsEnableStdOut(std::string& notices) {
    const char* value = std::getenv("SPDLOG_STDOUT");
    if (value == nullptr) {
      notices += "environment variable SPDLOG_STDOUT is not set, and set true\n";
      return true;
    }
    const std::string_view text(value);
    if (text == "true") return true;
    if (text == "false") return false;
    notices += "environment variable SPDLOG_STDOUT is invalid, and set true\n";
    return true;
  }

  static bool IsEnableSystemd(std::string& notices) {
    const char* value = std::getenv("SPDLOG_SYSTEMD");
    if (value == nullptr) {
      notices += "environment variable SPDLOG_SYSTEMD is not set, and set false\n";
      return false;
    }
    const std::string_view text(value);
    if (text == "true") return true;
    if (text == "false") return false;
    notices += "environment variable SPDLOG_SYSTEMD is invalid, and set false\n";
    return false;
  }

 private:
  explicit Logger(std::string&& name);

  std::shared_ptr<spdlog::logger> logger_;
  std::atomic<uint8_t> count_{0};
  spdlog::level::level_enum level_{spdlog::level::info};
  // The queue of lines and the writer thread that takes them to the sinks.
  std::shared_ptr<detail::LineRing> ring_;
  std::shared_ptr<detail::LineWriter> writer_;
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
