// Records every line the node's logger writes while the capture lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace test_support {

struct CapturedLine {
  spdlog::level::level_enum level;
  std::string text;
  std::string file;
  int line;
  std::string function;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> Lines() const;
  // True when some captured line's text contains `fragment`.
  bool Contains(const std::string& fragment) const;
  void Clear();

  class Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

}  // namespace test_support
