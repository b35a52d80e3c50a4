/*
 * Records log lines in an in-memory ring buffer; each query copies the buffer through lines() and
 * searches that copy, so waitFor sees lines that arrive while it polls.
 */
#include "support/capture_logger.h"

#include "robot_impl/robot_impl.h"
#include "support/eventually.h"

namespace kelmon_test {

CaptureLogger::CaptureLogger(std::size_t capacity)
    : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)),
      logger_(std::make_shared<spdlog::logger>("capture", sink_)) {
  // An spdlog logger starts at info level and would drop debug and trace lines before they reach
  // the sink.
  logger_->set_level(spdlog::level::trace);
}

void CaptureLogger::install(tarvo::BaseRobot& robot) const {
  tarvo::internal::RobotAccess::impl(robot).setLogger(logger_);
}

std::vector<CapturedLine> CaptureLogger::lines() const {
  std::vector<CapturedLine> lines;
  for (const auto& message : sink_->last_raw()) {
    // The payload is only a view into the message, so its text is copied into a string of its own.
    lines.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
  }
  return lines;
}

bool CaptureLogger::contains(const std::string& part) const { return count(part) > 0; }

std::size_t CaptureLogger::count(const std::string& part) const {
  std::size_t found = 0;
  for (const CapturedLine& line : lines()) {
    if (line.text.find(part) != std::string::npos) ++found;
  }
  return found;
}

bool CaptureLogger::waitFor(const std::string& part, std::chrono::milliseconds timeout) const {
  return eventually([&] { return contains(part); }, timeout);
}

}  // namespace kelmon_test
