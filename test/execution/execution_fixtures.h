// Fixtures of the execution tests: an initialised scripted machine with its configuration open
// to the test, the debug directory redirected and the log captured; six-joint trajectories.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_machine.h"
#include "support/log_capture.h"
#include "trajectory/trajectory_fixtures.h"

namespace execution_test {

using test_support::FakeMachine;
using test_support::FakeMachineConfig;
using Hook = FakeMachine::Hook;
using Point = FakeMachine::SingleTrajectoryPoint;
using Trajectory = FakeMachine::Trajectories;
using ForceType = FakeMachine::ForceType;

// Five points 0.1 s apart, joint j moving by 0.01·(j + 1) rad per point.
Trajectory FivePoints(ForceType force_type = ForceType::none);

// A six-joint point with every joint at `value`.
Point PointAt(double value);

// The hooks called so far, start-up and status hooks aside.
std::vector<Hook> Hooks(const FakeMachine& machine);

// Texts of the captured lines at `level` that contain `fragment`, in order.
std::vector<std::string> LinesWith(const test_support::LogCapture& log,
                                   spdlog::level::level_enum level, const std::string& fragment);

// Control period 1 ms, three attempts, linear interpolation, no debug dumps. The status hooks
// report nothing, once a millisecond.
class ExecutionTest : public ::testing::Test {
 protected:
  ExecutionTest();

  test_support::MachineConfigBase::MachineConfig& Config() { return config_->machine_config_; }

  trajectory_test::RedirectedDebugDir debug_dir_;
  test_support::LogCapture log_;
  std::shared_ptr<FakeMachineConfig> config_ = std::make_shared<FakeMachineConfig>();
  FakeMachine machine_;
};

}  // namespace execution_test
