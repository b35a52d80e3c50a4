// Fixtures of the simulated arm's tests: the arm with its hooks and queues open to the test,
// trajectories of six-joint points, and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "vardek_machine/machine_centre/machine_sim.h"

namespace sim_test {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::sim_machine::MachineSim;
using orvis::arm_control::machine::sim_machine::MachineSimConfig;
using Point = MachineBase::SingleTrajectoryPoint;
using Trajectory = MachineBase::Trajectories;

class OpenSim : public MachineSim {
 public:
  ~OpenSim() override { StopStatusThreads(); }
  using MachineBase::single_point_queue_ptr_;
  using MachineSim::ContinuousMoveFunc;
  using MachineSim::GetDHFromRobot;
  using MachineSim::GetInfo;
  using MachineSim::MyCollisionSet;
  using MachineSim::MyEnableDrag;
  using MachineSim::MyEStop;
  using MachineSim::MyForceP2P;
  using MachineSim::MyMoveCatDiff;
  using MachineSim::MyMoveIt;
  using MachineSim::MyMoveJ;
  using MachineSim::MyReset;

  // The joints as the arm holds them now.
  std::vector<double> Joints();
};

// A configuration read from the fixture file, its settings open to the test.
class OpenSimConfig : public MachineSimConfig {
 public:
  using MachineConfigBase::machine_config_;
};

// A point with every one of `joints` joints at `value`.
Point PointAt(double value, size_t joints = 6);

// `count` points, point i with every joint at i·`step` rad, one per millisecond.
Trajectory Ramp(size_t count, double step);

// Captured lines whose text contains `fragment`.
size_t CountLines(const test_support::LogCapture& log, const std::string& fragment);

// An initialised arm with the default configuration.
class SimTest : public ::testing::Test {
 protected:
  SimTest() { EXPECT_TRUE(sim_.Init(std::make_shared<MachineSimConfig>())); }

  test_support::LogCapture log_;
  OpenSim sim_;
};

}  // namespace sim_test
