// Records every line that LOG(level) hands to the backend while the capture lives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace g3log_test {

struct LoggedLine {
  spdlog::level::level_enum level;
  std::string text;  // as streamed, a trailing newline included
  std::string file;
  int line;
  std::string function;
};

class G3logCapture {
 public:
  G3logCapture();
  ~G3logCapture();
  G3logCapture(const G3logCapture&) = delete;
  G3logCapture& operator=(const G3logCapture&) = delete;

  std::vector<LoggedLine> Lines() const;

  class Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace g3log_test
