// A client node that sends a FollowJointTrajectory goal from the arm's current joints back to
// all zeros, cancels it at its first feedback and prints the answer, the result and the joint
// states once the arm has stopped.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "sensor_msgs/msg/joint_state.hpp"

namespace node_dds_test {

class CancelingClient {
 public:
  using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;

  // Creates the node "vardek_canceling_client"; ROS must be initialised. It prints on `out`.
  explicit CancelingClient(std::ostream& out);

  // To be spun by an executor while Run runs.
  std::shared_ptr<rclcpp::Node> Node() const { return node_; }

  // Every wait is bounded. True when the goal ended canceled with error_code -1.
  bool Run();

 private:
  using GoalHandle = rclcpp_action::ClientGoalHandle<FollowJointTrajectory>;

  std::optional<sensor_msgs::msg::JointState> WaitJointState();
  void Print(const std::string& line);

  std::ostream& out_;
  std::shared_ptr<rclcpp::Node> node_;
  rclcpp_action::Client<FollowJointTrajectory>::SharedPtr client_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_states_;

  std::mutex mutex_;  // guards the joint states and the output
  std::optional<sensor_msgs::msg::JointState> last_joint_state_;
};

}  // namespace node_dds_test
