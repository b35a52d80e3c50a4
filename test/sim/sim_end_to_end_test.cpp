/*
 * Runs the simulated arm on settings loaded from a file, from the configuration through Init to a
 * finished or refused trajectory. One trajectory is played under each interpolation method and
 * must end on its last point in the published status. The other asks for force control while a
 * thread passes the simulated sensor's samples to the arm, and must be refused before any motion.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine_fixtures.h"
#include "sim_fixtures.h"
#include "trajectory/trajectory_fixtures.h"
#include "vardek_machine/force_sensor/force_sensor_sim.h"

namespace {

using namespace sim_test;
using namespace std::chrono_literals;
using machine_test::Logged;
using machine_test::WaitUntil;
using orvis::arm_control::force_sensor::ForceSensorBase;
using orvis::arm_control::force_sensor::force_sensor_sim::ForceSensorConfigSim;
using orvis::arm_control::force_sensor::force_sensor_sim::ForceSensorSim;
using Level = spdlog::level::level_enum;

// One file serves both the arm's configuration and the force sensor's.
constexpr const char* kConfigFile = SIM_MACHINE_CONFIG;

// Three points 0.2 s apart, joint j moving by 0.02·(j + 1) rad per point.
Trajectory ThreePoints(MachineBase::ForceType force_type = MachineBase::ForceType::none) {
  // Row 0 is all zeros; the last row, i = 2, runs from 0.04 for joint 0 to 0.02 * 6 * 2 = 0.24 for
  // joint 5.
  std::vector<std::vector<double>> joints;
  for (int i = 0; i < 3; ++i) {
    std::vector<double> row;
    for (int j = 0; j < 6; ++j) row.push_back(0.02 * (j + 1) * i);
    joints.push_back(row);
  }
  Trajectory trajectory = trajectory_test::MakeTrajectory(joints, {0.0, 0.2, 0.4});
  trajectory.force_type = force_type;
  return trajectory;
}

bool Near(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
  if (a.size() != b.size()) return false;
  for (size_t j = 0; j < a.size(); ++j) {
    // Written as a negated <= so that a NaN, for which every comparison is false, counts as not
    // near.
    if (!(std::fabs(a[j] - b[j]) <= tolerance)) return false;
  }
  return true;
}

// The simulated arm as the node sets it up: configuration from the file, then Init.
class SimEndToEnd : public ::testing::Test {
 protected:
  void StartArm(int interp_method) {
    ASSERT_TRUE(config_->LoadFromFile(kConfigFile));
    // Set after the load, which could overwrite it, and before Init receives the configuration.
    config_->machine_config_.interp_method = interp_method;
    ASSERT_TRUE(sim_.Init(config_));
  }

  // Members are destroyed in reverse order, so the redirected directory and the log capture are
  // still in place while the arm shuts down.
  trajectory_test::RedirectedDebugDir debug_dir_;
  test_support::LogCapture log_;
  std::shared_ptr<OpenSimConfig> config_ = std::make_shared<OpenSimConfig>();
  OpenSim sim_;
};

class Interpolation : public SimEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(Interpolation, TrajectoryEndsOnItsLastPoint) {
  StartArm(GetParam());
  EXPECT_TRUE(log_.Contains("my load config path is "));
  const Trajectory trajectory = ThreePoints();
  ASSERT_TRUE(sim_.MoveIt(trajectory));
  EXPECT_TRUE(log_.Contains("sim move it success"));
  const std::vector<double>& last = trajectory.points.back().joint;
  MachineBase::Info info;
  // Samples come through a queue, so the first ones read may date from before the end of the move;
  // reading goes on until one shows the last point.
  EXPECT_TRUE(WaitUntil([&] {
    sim_.GetStatus(info, 1.0, true);
    return Near(info.joint.values, last, 1e-3);
  }));
}

std::string MethodName(const ::testing::TestParamInfo<int>& info) {
  // Indexed by the parameter itself: a new value in the suite below needs a name here at the same
  // position.
  static const char* const kNames[] = {"Linear", "Cubic", "SplinePlanner"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachMethod, Interpolation, ::testing::Values(0, 1, 2), MethodName);

// The simulated sensor's samples carry no measurement, so a force trajectory cannot start.
TEST_F(SimEndToEnd, ForceTrajectoryNeedsMeasuredForces) {
  StartArm(0);
  auto sensor_config = std::make_shared<ForceSensorConfigSim>();
  ASSERT_TRUE(sensor_config->LoadConfig(kConfigFile));
  ForceSensorSim sensor;
  ASSERT_TRUE(sensor.Init(sensor_config));

  std::atomic<bool> stop{false};
  // The forwarder needs its own thread because MoveIt occupies this one while it looks for force
  // data.
  std::thread forwarder([&] {
    while (!stop.load()) {
      ForceSensorBase::Info sample;
      if (sensor.GetInfo(sample)) {
        MachineBase::ForceTorque force_torque;
        // The sensor's own valid flag is passed on unchanged, and it is what keeps these samples
        // from counting as measurements.
        force_torque.cat.valid = sample.cat_info.valid;
        force_torque.cat.values = sample.cat_info.force;
        // Force components come first, torque after them, in a single vector.
        force_torque.cat.values.insert(force_torque.cat.values.end(),
                                       sample.cat_info.torque.begin(),
                                       sample.cat_info.torque.end());
        sim_.PutForceTorque(force_torque);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_FALSE(sim_.MoveIt(ThreePoints(MachineBase::ForceType::cartesian_tool)));
  // The thread must be joined before the test can return, since destroying a joinable std::thread
  // terminates the program; hence no ASSERT while it runs.
  stop.store(true);
  forwarder.join();
  EXPECT_TRUE(Logged(log_, Level::err, "can not get enough force data"));
  // Neither a success nor an interruption is logged, so the trajectory never reached the playing
  // stage.
  EXPECT_FALSE(log_.Contains("sim move it"));
}

}  // namespace
