/*
 * Attaches a recording sink to the LOG backend for the lifetime of a capture. The constructor adds
 * the sink, each logged line is copied into it, and the destructor takes out that same sink,
 * leaving others in place.
 */
#include "g3log_capture.h"

#include <algorithm>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "g3log_spdlog.h"

namespace g3log_test {

class G3logCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LoggedLine> Lines() {
    // The base sink holds this same mutex while it calls sink_it_.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is only a view into the message, so it is copied.
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size()),
                      msg.source.filename, msg.source.line, msg.source.funcname});
  }
  void flush_() override {}

 private:
  std::vector<LoggedLine> lines_;
};

G3logCapture::G3logCapture() : sink_(std::make_shared<Sink>()) {
  g3log_spdlog::Logger()->sinks().push_back(sink_);
}

G3logCapture::~G3logCapture() {
  auto& sinks = g3log_spdlog::Logger()->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<LoggedLine> G3logCapture::Lines() const { return sink_->Lines(); }

}  // namespace g3log_test
