// A logger that keeps the lines it is given in memory, for tests that assert what a robot
// writes to its log.
//
// Use: build it, install it into the robot before connecting (CaptureLogger log;
// log.install(robot); robot.connectToRobot(...)). The robot then keeps it as its log in place
// of the daily file (a robot makes its file only while its log is still the console logger),
// and every line the robot, its connection and its command queue write to the robot's log
// lands here; the global log is not affected. Installing while operations of the robot run is
// not safe.
#pragma once

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {
class BaseRobot;
}

namespace kelmon_test {

struct CapturedLine {
  spdlog::level::level_enum level;
  std::string text;
};

class CaptureLogger {
 public:
  // Keeps the last `capacity` lines, at every level.
  explicit CaptureLogger(std::size_t capacity = 4096);

  void install(tarvo::BaseRobot& robot) const;

  // Oldest first.
  std::vector<CapturedLine> lines() const;
  // Whether a line contains `part`.
  bool contains(const std::string& part) const;
  // How many lines contain `part`.
  std::size_t count(const std::string& part) const;
  // Waits until a line contains `part`.
  bool waitFor(const std::string& part,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace kelmon_test
