// The driver node serving joint-and-chassis goals: spun by an 8-thread executor with a client
// node beside it, and the goals' parts built from short tables.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "geometry_msgs/msg/twist.hpp"
#include "node_fixtures.h"
#include "rclcpp_action/rclcpp_action.hpp"
#include "vardek_protocol/action/follow_joint_and_chassis_trajectory.hpp"

namespace node_test {

using JointAndChassisAction = vardek_protocol::action::FollowJointAndChassisTrajectory;
using JointAndChassisClient = rclcpp_action::Client<JointAndChassisAction>;
using JointAndChassisGoal = JointAndChassisAction::Goal;

class JointAndChassisNode : public TestNode {
 public:
  using RosCommunication::arm_thread_;
  using RosCommunication::chassis_cancel_;
  using RosCommunication::chassis_done_;
  using RosCommunication::chassis_thread_;
  using RosCommunication::ExecuteChassisTrajectoryArm;
  using RosCommunication::execution_state_;
  using RosCommunication::joint_and_chassis_limits_;
  using RosCommunication::mpc_tracker_;
  using RosCommunication::PublishChassisVelocity;
  using RosCommunication::tf_buffer_;
  using TestNode::TestNode;
};

// A chassis path point: map position and time from the start of tracking.
struct BasePoint {
  double x;
  double y;
  double time;
};
nav_msgs::msg::Path ChassisPath(const std::vector<BasePoint>& points);

// An end-effector point in the map frame, identity orientation.
struct EffectorPoint {
  double x;
  double y;
  double z;
  double time;
};
trajectory_msgs::msg::MultiDOFJointTrajectory EndEffectorPath(
    const std::vector<EffectorPoint>& points);

struct JointPoint {
  std::vector<double> positions;
  double time;
};
trajectory_msgs::msg::JointTrajectory JointPath(const std::vector<JointPoint>& points);

builtin_interfaces::msg::Duration Seconds(double seconds);

// A twist that commands no motion at all.
bool IsZero(const geometry_msgs::msg::Twist& twist);

// How a goal ended, as its client saw it.
struct GoalEnd {
  rclcpp_action::ResultCode code = rclcpp_action::ResultCode::UNKNOWN;
  int32_t error_code = 0;
  std::string error_string;
};

class JointAndChassisTest : public NodeTest {
 protected:
  // Starts ROS with `extra`, the node on `devices` (the fake devices when empty), supervision
  // of 20 ms cycles and a 50 ms wait for the arm, and spins it beside a client. /cmd_vel is
  // captured from the start.
  void Start(const std::vector<std::string>& extra,
             orvis::arm_control::ros_centre::DeviceFactory devices = {});
  void TearDown() override;

  JointAndChassisClient::GoalHandle::SharedPtr Send(const JointAndChassisGoal& goal);
  // Waits at most `timeout` for the goal's end.
  GoalEnd WaitEnd(const JointAndChassisClient::GoalHandle::SharedPtr& handle,
                  std::chrono::seconds timeout = std::chrono::seconds(30));
  // Waits until the node's transforms join the map to the arm's base: a simulated base has
  // been heard.
  bool BaseInView();

  GoalEnd Run(const JointAndChassisGoal& goal,
              std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return WaitEnd(Send(goal), timeout);
  }

  std::shared_ptr<test_support::Captured<geometry_msgs::msg::Twist>> twists_;
  std::shared_ptr<JointAndChassisNode> chassis_node_;
  std::shared_ptr<rclcpp::Node> client_node_;
  JointAndChassisClient::SharedPtr client_;

 private:
  std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> executor_;
  std::thread spinner_;
};

}  // namespace node_test
