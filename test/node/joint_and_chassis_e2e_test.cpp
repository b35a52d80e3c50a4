#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "joint_and_chassis_fixtures.h"
#include "support/simulated_base.h"
#include "vardek_machine/ros_centre/device_factory.h"

namespace node_test {
namespace {

using geometry_msgs::msg::Twist;
using orvis::arm_control::ros_centre::DefaultDeviceFactory;
using rclcpp_action::ResultCode;
using test_support::SimulatedBase;

// The node on the simulated arm with the supervision limits it runs with, but for the transform
// waits. The tracker solves by L-BFGS: its QP solution swings the base at full speed around a
// point it holds.
class JointAndChassisEndToEnd : public JointAndChassisTest {
 protected:
  void StartSimulated(bool arm_control) {
    const std::filesystem::path config = sandbox_.ConfigDir() / "chassis_control_config.yaml";
    YAML::Node chassis = YAML::LoadFile(config.string());
    chassis["mpc_config"]["solver_type"] = "LBFGS";
    std::ofstream(sandbox_.ConfigDir() / "chassis_lbfgs.yaml") << chassis;
    Start({"-p", std::string("mpc_arm_control:=") + (arm_control ? "true" : "false"), "-p",
           "mpc_car_control:=true", "-p", "chassis_control_config_path:=chassis_lbfgs.yaml"},
          DefaultDeviceFactory());
    chassis_node_->joint_and_chassis_limits_ = {};
    // The simulated base publishes on a thread of its own, which a loaded machine delays.
    chassis_node_->joint_and_chassis_limits_.arm_transform_wait = std::chrono::seconds(2);
    chassis_node_->joint_and_chassis_limits_.chassis_transform_wait = std::chrono::seconds(2);
  }
};

// Forward 0.3 m in 2 s, then hold there.
JointAndChassisGoal ForwardGoal() {
  JointAndChassisGoal goal;
  goal.chassis_path =
      ChassisPath({{0.0, 0, 0.0}, {0.1, 0, 0.67}, {0.2, 0, 1.33}, {0.3, 0, 2.0}, {0.3, 0, 2.5}});
  goal.end_effector_trajectory = EndEffectorPath({{0.6, 0, 0.9, 0.0}, {0.9, 0, 0.9, 1.0}});
  goal.joint_trajectory =
      JointPath({{{0, -0.5, 1.0, 0, 0.5, 0}, 0.0}, {{0.3, -0.5, 1.0, 0, 0.5, 0}, 1.0}});
  return goal;
}

TEST_F(JointAndChassisEndToEnd, TheBaseFollowsThePathOnCmdVel) {
  StartSimulated(false);
  SimulatedBase base;
  ASSERT_TRUE(BaseInView());
  const GoalEnd end = Run(ForwardGoal());
  EXPECT_EQ(end.code, ResultCode::SUCCEEDED);
  EXPECT_EQ(end.error_code, 0);
  EXPECT_EQ(end.error_string, "Joint and chassis trajectory control succeeded");

  ASSERT_TRUE(WaitUntil([&] { return !base.Commands().empty() && IsZero(base.Commands().back()); }));
  const std::vector<Twist> commands = base.Commands();
  int moving = 0;
  for (const Twist& twist : commands) moving += twist.linear.x > 0.01 ? 1 : 0;
  EXPECT_GT(moving, 3);
  EXPECT_NEAR(base.Pose().x, 0.3, 0.02);
  EXPECT_NEAR(base.Pose().y, 0.0, 0.02);
}

// The simulated arm never raises the trajectory-running flag: the chassis starts after the
// whole wait for it.
TEST_F(JointAndChassisEndToEnd, WithTheArmPathTheGoalWaitsForTheArmThenSucceeds) {
  StartSimulated(true);
  SimulatedBase base;
  ASSERT_TRUE(BaseInView());
  const GoalEnd end = Run(ForwardGoal(), std::chrono::seconds(40));
  EXPECT_EQ(end.code, ResultCode::SUCCEEDED);
  EXPECT_EQ(end.error_string, "Joint and chassis trajectory control succeeded");
  EXPECT_EQ(CountLines(log_, "arm_running is false cnt: 1000"), 1);
  EXPECT_GT(CountLines(log_, "IK solution at "), 5);
  EXPECT_EQ(CountLines(log_, "Failed"), 0);
  EXPECT_EQ(CountLines(log_, "Trajectory completed after "), 1);
  EXPECT_NEAR(base.Pose().x, 0.3, 0.02);
}

}  // namespace
}  // namespace node_test
