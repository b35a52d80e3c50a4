// A mobile base for the tests of the node's chassis control: it drives by the body-frame
// twists that arrive on /cmd_vel and broadcasts where it stands, map -> base_footprint on /tf
// at 50 Hz stamped with the current time, and the arm's mount base_footprint -> arm_base_link
// on /tf_static.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "geometry_msgs/msg/twist.hpp"
#include "rclcpp/rclcpp.hpp"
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

  // Returns once it broadcasts at its rate.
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
  bool stopping_ = false;
  int steps_ = 0;                    // broadcasts of the stepping thread
  std::condition_variable stop_cv_;  // stopping_ or steps_ changed

  std::shared_ptr<rclcpp::Node> node_;
  rclcpp::Subscription<geometry_msgs::msg::Twist>::SharedPtr subscription_;
  std::unique_ptr<tf2_ros::TransformBroadcaster> broadcaster_;
  std::unique_ptr<tf2_ros::StaticTransformBroadcaster> static_broadcaster_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::thread spinner_;
  std::thread stepper_;  // moves and broadcasts every period
};

}  // namespace test_support
