// Publishes what the chassis tracker does, for RViz and plotting tools: the loaded path, the
// reference over the prediction horizon, arrow markers of the measured and the target base
// pose, and single numbers (coordinates, errors, commands) on the topics under
// /trajectory_visualizer. It only publishes and holds no lock: the path is published by the
// goal thread before the chassis loop starts, everything else by the chassis loop. The node
// that owns the visualiser is not kept alive by it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geometry_msgs/msg/point.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "nav_msgs/msg/path.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/float32.hpp"
#include "vardek_machine/machine_centre/mpc_trajectory_tracker.h"
#include "visualization_msgs/msg/marker.hpp"

namespace orvis::arm_control::utils {

class TrajectoryVisualizer {
 public:
  using RobotState = machine::MPCTrajectoryTracker::RobotState;
  using TrajectoryPoint = machine::MPCTrajectoryTracker::TrajectoryPoint;
  using Color = std::array<float, 4>;  // r, g, b, a

  static const std::string kMarkerTopicName;
  static const std::string kTrajectoryTopicName;
  static const std::string kRefTrajectoryTopicName;
  static const std::string kCurrentXTopicName;
  static const std::string kCurrentYTopicName;
  static const std::string kCurrentYawTopicName;
  static const std::string kTargetXTopicName;
  static const std::string kTargetYTopicName;
  static const std::string kTargetYawTopicName;
  static const std::string kPositionErrorTopicName;
  static const std::string kYawErrorTopicName;
  static const std::string kControlVxTopicName;
  static const std::string kControlVyTopicName;
  static const std::string kControlVyawTopicName;

  static constexpr Color kCurrentPositionColor{0.0f, 1.0f, 0.0f, 1.0f};
  static constexpr Color kTargetPositionColor{1.0f, 0.0f, 0.0f, 1.0f};

  // The time of the stamps and of the marker throttle.
  using TimeSource = std::function<rclcpp::Time()>;

  // Creates no publisher; the marker throttle starts at the current time of `now`, the node's
  // clock when it is empty.
  explicit TrajectoryVisualizer(const rclcpp::Node::SharedPtr& node, TimeSource now = {});

  // Creates the publishers (depth 10) and writes `frame_id` into every header from now on.
  // False when the node is gone.
  bool Initialize(const std::string& frame_id);

  // One Path of the points' poses, stamped now; nothing for an empty path.
  void PublishCompleteTrajectory(const std::vector<TrajectoryPoint>& points);
  // One Path of the states' poses, stamped now; nothing for an empty reference.
  void PublishReferenceTrajectory(const std::vector<RobotState>& states);
  // Arrow markers 0 (current, green) and 1 (target, red) and the six coordinates, at most
  // once per 1/publish rate seconds; calls in between are dropped.
  void PublishPositionMarkers(const RobotState& current, const RobotState& target);
  void PublishStateData(float current_x, float current_y, float current_yaw, float target_x,
                        float target_y, float target_yaw);
  void PublishTrackingError(float position_error, float yaw_error);
  void PublishControlOutput(float vx, float vy, float vyaw);
  // Removes every marker of the marker topic.
  void ClearAllMarkers();
  // A rate of 0 or less would make the throttle meaningless: it keeps the former rate.
  void SetVisualizationParameters(double marker_scale, double publish_rate);

  visualization_msgs::msg::Marker CreatePositionMarker(int id,
                                                       const geometry_msgs::msg::Point& position,
                                                       const Color& color, int marker_type,
                                                       double yaw) const;
  static geometry_msgs::msg::Point RobotStateToPoint(const RobotState& state);
  geometry_msgs::msg::PoseStamped RobotStateToPose(const RobotState& state,
                                                   const rclcpp::Time& stamp) const;
  // The orientation is copied as given, not normalised.
  geometry_msgs::msg::PoseStamped TrajectoryPointToPose(const TrajectoryPoint& point,
                                                        const rclcpp::Time& stamp) const;

 private:
  using Float32Publisher = rclcpp::Publisher<std_msgs::msg::Float32>::SharedPtr;

  // A Path whose poses `to_pose` makes of each item, each stamped with the time of its making.
  template <typename Item, typename ToPose>
  void PublishPath(const std::vector<Item>& items, ToPose to_pose,
                   const rclcpp::Publisher<nav_msgs::msg::Path>::SharedPtr& publisher);
  static void PublishValue(const Float32Publisher& publisher, float value);

  rclcpp::Node::WeakPtr node_;  // a shared pointer would keep the node that owns this alive
  TimeSource now_;
  std::string frame_id_ = "map";
  rclcpp::Publisher<visualization_msgs::msg::Marker>::SharedPtr marker_pub_;
  rclcpp::Publisher<nav_msgs::msg::Path>::SharedPtr trajectory_pub_;
  rclcpp::Publisher<nav_msgs::msg::Path>::SharedPtr ref_trajectory_pub_;
  Float32Publisher current_x_pub_;
  Float32Publisher current_y_pub_;
  Float32Publisher current_yaw_pub_;
  Float32Publisher target_x_pub_;
  Float32Publisher target_y_pub_;
  Float32Publisher target_yaw_pub_;
  Float32Publisher position_error_pub_;
  Float32Publisher yaw_error_pub_;
  Float32Publisher control_vx_pub_;
  Float32Publisher control_vy_pub_;
  Float32Publisher control_vyaw_pub_;
  double marker_scale_ = 0.3;   // metres
  double publish_rate_ = 10.0;  // Hz
  rclcpp::Time last_marker_time_;
};

}  // namespace orvis::arm_control::utils
