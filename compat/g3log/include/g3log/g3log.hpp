// Streaming log statements: LOG(level) << ... builds one line with the call site's file, line
// and function and hands it to the backend when the statement ends. The streamed operands are
// not evaluated while the level is disabled.
#pragma once

#include <sstream>

#include "g3log/loglevels.hpp"

class LogCapture {
 public:
  LogCapture(const char* file, int line, const char* function, const LEVELS& level);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::ostringstream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  const char* function_;
  int level_value_;
  std::ostringstream stream_;
};

#define LOG(level)            \
  if (!g3::logLevel(level)) { \
  } else                      \
    LogCapture(__FILE__, __LINE__, static_cast<const char*>(__PRETTY_FUNCTION__), level).stream()
