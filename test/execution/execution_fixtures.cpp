/*
 * Supplies the execution tests with short six-joint trajectories, filtered views of hooks and log
 * lines, and a fixture whose machine is ready to move.
 */
#include "execution_fixtures.h"

#include <algorithm>
#include <chrono>

namespace execution_test {

Trajectory FivePoints(ForceType force_type) {
  std::vector<std::vector<double>> joints;
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    std::vector<double> row;
    // The last joint of the last point reaches 0.01 · 6 · 4 = 0.24 rad; the first point is all
    // zeros.
    for (int j = 0; j < 6; ++j) row.push_back(0.01 * (j + 1) * i);
    joints.push_back(row);
    times.push_back(0.1 * i);
  }
  Trajectory trajectory = trajectory_test::MakeTrajectory(joints, times);
  trajectory.force_type = force_type;
  return trajectory;
}

Point PointAt(double value) {
  Point point;
  point.joint.assign(6, value);
  return point;
}

std::vector<Hook> Hooks(const FakeMachine& machine) {
  std::vector<Hook> hooks = machine.GetCalls().order;
  // Works on a copy, so the machine's own record stays whole and the remaining hooks keep their
  // order.
  hooks.erase(std::remove(hooks.begin(), hooks.end(), Hook::InitMyClass), hooks.end());
  return hooks;
}

std::vector<std::string> LinesWith(const test_support::LogCapture& log,
                                   spdlog::level::level_enum level, const std::string& fragment) {
  std::vector<std::string> texts;
  for (const test_support::CapturedLine& line : log.Lines()) {
    // The level must match exactly; a more severe line does not count.
    if (line.level == level && line.text.find(fragment) != std::string::npos) {
      texts.push_back(line.text);
    }
  }
  return texts;
}

ExecutionTest::ExecutionTest() {
  // The configuration is filled in before Init receives it. It stays shared with the test through
  // config_.
  Config().control_loop_ms = 1;
  Config().retry_num = 3;
  Config().interp_method = 0;
  Config().save_debug = false;
  machine_.SetDelay(Hook::GetInfo, std::chrono::milliseconds(1));
  // An expectation, because a fatal assertion cannot return from a constructor.
  EXPECT_TRUE(machine_.Init(config_));
}

}  // namespace execution_test
