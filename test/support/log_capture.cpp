/*
 * Hooks a private spdlog sink into the node's logger and hands out copies of what it has
 * collected. The logger is flushed before the sink is added, before lines are read and before they
 * are cleared, which gives each step a definite place among the lines logged so far. The sink's
 * mutex guards the list between logging threads and the test.
 */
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
  // The base class calls this with mutex_ already held, so locking it here would deadlock. The
  // text is copied because the message only refers to it.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                      msg.source.filename ? msg.source.filename : "", msg.source.line,
                      msg.source.funcname ? msg.source.funcname : ""});
  }
  void flush_() override {}

 private:
  std::vector<CapturedLine> lines_;
};

// Lines logged before the capture began are written first: they stay out of it.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  vardek::Logger& logger = vardek::Logger::Instance();
  logger.Flush();
  logger.AddSink(sink_);
}

LogCapture::~LogCapture() { vardek::Logger::Instance().RemoveSink(sink_); }

// Every line logged before the call is in.
std::vector<CapturedLine> LogCapture::Lines() const {
  vardek::Logger::Instance().Flush();
  return sink_->Lines();
}

bool LogCapture::Contains(const std::string& fragment) const {
  const auto lines = Lines();
  return std::any_of(lines.begin(), lines.end(), [&](const CapturedLine& line) {
    return line.text.find(fragment) != std::string::npos;
  });
}

void LogCapture::Clear() {
  vardek::Logger::Instance().Flush();
  sink_->Clear();
}

}  // namespace test_support
