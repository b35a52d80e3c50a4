// Paths, tracker set-up and log helpers shared by the chassis tracker's tests.
#pragma once

#include <string>
#include <vector>

#include <spdlog/common.h>

#include "support/log_capture.h"
#include "vardek_machine/machine_centre/mpc_trajectory_tracker.h"

namespace chassis_test {

using Tracker = orvis::arm_control::machine::MPCTrajectoryTracker;
using MPCConfig = Tracker::MPCConfig;
using SolverType = Tracker::SolverType;
using TrajectoryPoint = Tracker::TrajectoryPoint;
using RobotState = Tracker::RobotState;
using ControlInput = Tracker::ControlInput;

constexpr double kPi = 3.141592653589793;
// Caller time of the first step in every test: simulated, far from the clock's origin.
constexpr double kStart = 1000.0;

TrajectoryPoint Point(double x, double y, double yaw, double stamp);

// A straight path of `length` metres along `heading` from the origin, `duration` seconds
// long, one point every 0.1 s.
std::vector<TrajectoryPoint> StraightPath(double heading, double length, double duration);
// A quarter circle of radius 1 m from the origin, heading 0 at the start, turning left,
// along the tangent, in 10 s.
std::vector<TrajectoryPoint> QuarterCircle();

RobotState StateAt(const TrajectoryPoint& point);

// Quiet while it lives: the node's logger drops lines below `level`.
class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(spdlog::level::level_enum level);
  ~ScopedLogLevel();
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  spdlog::level::level_enum previous_;
};

// The message of a captured line, without its running number and level tag.
std::string Message(const test_support::CapturedLine& line);
std::vector<std::string> Messages(const test_support::LogCapture& log);
// Messages that contain `fragment`.
std::vector<std::string> MessagesWith(const test_support::LogCapture& log,
                                      const std::string& fragment);

}  // namespace chassis_test
