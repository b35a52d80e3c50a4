#include "log_capture.h"

#include <algorithm>

#include <spdlog/sinks/base_sink.h>

#include "vardek_machine/logger.h"

namespace test_support {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<CapturedLine> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                      msg.source.filename ? msg.source.filename : "", msg.source.line,
                      msg.source.funcname ? msg.source.funcname : ""});
  }
  void flush_() override {}

 private:
  std::vector<CapturedLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  if (auto logger = vardek::Logger::Instance().GetLogger()) logger->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
  if (auto logger = vardek::Logger::Instance().GetLogger()) {
    auto& sinks = logger->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
}

std::vector<CapturedLine> LogCapture::Lines() const { return sink_->Lines(); }

bool LogCapture::Contains(const std::string& fragment) const {
  const auto lines = Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const CapturedLine& line) {
    return line.text.find(fragment) != std::string::npos;
  });
}

void LogCapture::Clear() { sink_->Clear(); }

}  // namespace test_support
