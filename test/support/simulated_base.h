// A mobile base for the tests of the node's chassis control: it drives by the body-frame
// twists that arrive on /cmd_vel and broadcasts where it stands, map -> base_footprint on /tf
// at 50 Hz stamped with the current time, and the arm's mount base_footprint -> arm_base_link
// on /tf_static.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "geometry_msgs/msg/twist.hpp"
#include "rclcpp/rclcpp.hpp"
#include "support/capture_node.h"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"

namespace test_support {

struct PlanarPose {
  double x = 0.0;    // metres, map frame
  double y = 0.0;    // metres, map frame
  double yaw = 0.0;  // radians
};

class SimulatedBase {
 public:
  // Where the arm's base sits on the chassis: a fixed offset, no rotation.
  static constexpr double kArmMountX = 0.2;
  static constexpr double kArmMountZ = 0.4;

  explicit SimulatedBase(const PlanarPose& start = {});
  // Stops broadcasting and driving before the node goes.
  ~SimulatedBase();
  SimulatedBase(const SimulatedBase&) = delete;
  SimulatedBase& operator=(const SimulatedBase&) = delete;

  PlanarPose Pose() const;
  // Every twist received so far, in order of arrival.
  std::vector<geometry_msgs::msg::Twist> Commands() const;

 private:
  void Receive(const geometry_msgs::msg::Twist& twist);
  // Moves by the latest twist over the time since the last step, then broadcasts the pose.
  void Step();

  mutable std::mutex mutex_;
  PlanarPose pose_;
  geometry_msgs::msg::Twist latest_;
  std::vector<geometry_msgs::msg::Twist> commands_;
  std::chrono::steady_clock::time_point last_step_;

  std::optional<CaptureNode> spinner_;
  rclcpp::Subscription<geometry_msgs::msg::Twist>::SharedPtr subscription_;
  std::unique_ptr<tf2_ros::TransformBroadcaster> broadcaster_;
  std::unique_ptr<tf2_ros::StaticTransformBroadcaster> static_broadcaster_;
  rclcpp::TimerBase::SharedPtr timer_;
};

}  // namespace test_support
