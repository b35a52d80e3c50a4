/*
 * Builds the paths, states and log views that the tracker tests share. Paths are made point by
 * point, 0.1 s apart with stamps from zero, and StateAt turns such a point back into a robot
 * state. The log helpers build on each other: one strips a line, the next strips a whole capture,
 * the last filters it.
 */
#include "tracker_fixture.h"

#include <cmath>

#include "vardek_machine/logger.h"

namespace chassis_test {

TrajectoryPoint Point(double x, double y, double yaw, double stamp) {
  TrajectoryPoint point;
  point.position = {x, y, 0.0};
  point.orientation = Tracker::EulerToQuaternion({0.0, 0.0, yaw});
  point.time_stamp = stamp;
  return point;
}

std::vector<TrajectoryPoint> StraightPath(double heading, double length, double duration) {
  std::vector<TrajectoryPoint> path;
  // Rounded, not truncated: 0.3 / 0.1 is slightly below 3 in floating point and would lose a step.
  // The duration must give at least one step, as the loop divides by the count.
  const int steps = static_cast<int>(std::lround(duration / 0.1));
  for (int i = 0; i <= steps; ++i) {
    const double s = length * i / steps;
    path.push_back(Point(s * std::cos(heading), s * std::sin(heading), heading, 0.1 * i));
  }
  return path;
}

std::vector<TrajectoryPoint> QuarterCircle() {
  std::vector<TrajectoryPoint> path;
  for (int i = 0; i <= 100; ++i) {
    // On a unit circle the angle travelled is also the tangent's heading. The path ends at (1, 1)
    // with heading π/2.
    const double angle = kPi / 2.0 * i / 100.0;
    path.push_back(Point(std::sin(angle), 1.0 - std::cos(angle), angle, 0.1 * i));
  }
  return path;
}

RobotState StateAt(const TrajectoryPoint& point) {
  RobotState state;
  state.position = point.position;
  state.yaw = Tracker::QuaternionToEuler(point.orientation)[2];
  return state;
}

// The old level is read in the initialiser, before the body overwrites it. Nested scopes therefore
// unwind correctly.
ScopedLogLevel::ScopedLogLevel(spdlog::level::level_enum level)
    : previous_(vardek::Logger::Instance().GetLogger()->level()) {
  vardek::Logger::Instance().GetLogger()->set_level(level);
}

ScopedLogLevel::~ScopedLogLevel() { vardek::Logger::Instance().GetLogger()->set_level(previous_); }

std::string Message(const test_support::CapturedLine& line) {
  // The first match ends the prefix, so a later "] " inside the message survives; a line without
  // one is returned whole.
  const std::size_t tag_end = line.text.find("] ");
  return tag_end == std::string::npos ? line.text : line.text.substr(tag_end + 2);
}

std::vector<std::string> Messages(const test_support::LogCapture& log) {
  std::vector<std::string> messages;
  for (const test_support::CapturedLine& line : log.Lines()) messages.push_back(Message(line));
  return messages;
}

std::vector<std::string> MessagesWith(const test_support::LogCapture& log,
                                      const std::string& fragment) {
  std::vector<std::string> found;
  for (const std::string& message : Messages(log)) {
    if (message.find(fragment) != std::string::npos) found.push_back(message);
  }
  return found;
}

}  // namespace chassis_test
