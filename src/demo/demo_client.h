// The demo's client: one node that sends a few-second FollowJointTrajectory goal to the
// driver, prints its feedback about every 100 ms, the result and the last joint states.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "sensor_msgs/msg/joint_state.hpp"

namespace orvis::arm_control::demo {

class DemoClient {
 public:
  using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;

  // Creates the client node "vardek_demo_client" for the driver's default names; ROS must be
  // initialised. It prints on `out`.
  explicit DemoClient(std::ostream& out);

  // To be spun by an executor while Run runs.
  std::shared_ptr<rclcpp::Node> Node() const { return node_; }

  // Waits at most 20 s for the server, sends the goal and waits for its result, printing as it
  // goes; every wait is bounded. 0 when the goal succeeded, 1 otherwise.
  int Run();

 private:
  using GoalHandle = rclcpp_action::ClientGoalHandle<FollowJointTrajectory>;

  // From the arm's current joints (zeros when it reports none) to a target a little away.
  FollowJointTrajectory::Goal MakeGoal();
  void OnFeedback(const FollowJointTrajectory::Feedback& feedback);
  std::optional<sensor_msgs::msg::JointState> LastJointState();
  void Print(const std::string& line);

  std::ostream& out_;
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp_action::Client<FollowJointTrajectory>::SharedPtr client_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_states_;

  std::mutex mutex_;  // guards the two below and the output
  std::optional<sensor_msgs::msg::JointState> last_joint_state_;
  std::chrono::steady_clock::time_point last_feedback_print_;
};

}  // namespace orvis::arm_control::demo
