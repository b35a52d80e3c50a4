/*
 * Routes log calls to one process-wide output handler, at first the console one. rcutils_log
 * stamps the time and passes its variable arguments on as a va_list pointer; the console handler
 * formats them and writes the entry to stderr. The handler pointer is atomic, so it can be swapped
 * while other threads log.
 */
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "rcutils/logging.h"

namespace {

std::atomic<rcutils_logging_output_handler_t> output_handler{
    rcutils_logging_console_output_handler};

const char* SeverityTag(int severity) {
  switch (severity) {
    case RCUTILS_LOG_SEVERITY_DEBUG:
      return "DEBUG";
    case RCUTILS_LOG_SEVERITY_INFO:
      return "INFO";
    case RCUTILS_LOG_SEVERITY_WARN:
      return "WARN";
    case RCUTILS_LOG_SEVERITY_ERROR:
      return "ERROR";
    case RCUTILS_LOG_SEVERITY_FATAL:
      return "FATAL";
    default:
      return "UNSET";
  }
}

// Runs vsnprintf twice, first to measure and then to write. The first pass works on a copy because
// reading consumes a va_list; the second uses up the caller's list, which cannot be read again
// afterwards. A formatting error gives an empty string.
std::string Formatted(const char* format, va_list* args) {
  va_list measured;
  va_copy(measured, *args);
  const int size = std::vsnprintf(nullptr, 0, format, measured);
  va_end(measured);
  if (size <= 0) return {};
  // The extra character makes room for the terminator: "hi" measures 2, takes 3, and pop_back
  // drops the null.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, *args);
  text.pop_back();
  return text;
}

}  // namespace

extern "C" {

rcutils_logging_output_handler_t rcutils_logging_get_output_handler(void) {
  return output_handler.load();
}

void rcutils_logging_set_output_handler(rcutils_logging_output_handler_t function) {
  // Null restores the console handler, so rcutils_log always has a function to call.
  output_handler.store(function != nullptr ? function : rcutils_logging_console_output_handler);
}

void rcutils_logging_console_output_handler(const rcutils_log_location_t* /*location*/,
                                            int severity, const char* name,
                                            rcutils_time_point_value_t timestamp,
                                            const char* format, va_list* args) {
  const std::string message = Formatted(format, args);
  // Nanoseconds are split into seconds and a zero-padded rest: 1000000005 prints as 1.000000005.
  std::fprintf(stderr, "[%s] [%lld.%09lld] [%s]: %s\n", SeverityTag(severity),
               static_cast<long long>(timestamp / 1000000000),
               static_cast<long long>(timestamp % 1000000000), name, message.c_str());
}

void rcutils_log(const rcutils_log_location_t* location, int severity, const char* name,
                 const char* format, ...) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const rcutils_time_point_value_t timestamp =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  va_list args;
  va_start(args, format);
  output_handler.load()(location, severity, name, timestamp, format, &args);
  va_end(args);
}

}  // extern "C"
