/*
 * Turns tracker states, path points and plain numbers into ROS messages for display. The
 * constructor stores only a weak link to the node and a time source; Initialize creates the
 * publishers, and it must have returned true before anything is published, because the publish
 * methods dereference those pointers unchecked. Both path methods share PublishPath and differ
 * only in how an item becomes a pose. PublishPositionMarkers is the one throttled entry and also
 * sends the six coordinates; errors and control outputs go out on each call. Every header takes
 * its frame from frame_id_.
 */
#include "vardek_machine/machine_centre/trajectory_visualizer.h"

#include <utility>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"

namespace orvis::arm_control::utils {

namespace {

// Passed as a bare number, this becomes a keep-last QoS with the other settings at their defaults.
// Durability is therefore volatile: a subscriber that joins after a path was published does not
// receive that path.
constexpr size_t kQueueDepth = 10;
// RViz identifies a marker by namespace and id together, so a new marker 0 under this namespace
// replaces the former marker 0 instead of adding another.
constexpr char kMarkerNamespace[] = "trajectory_visualizer";

// Takes radians about the vertical axis, with roll and pitch zero. A yaw of pi/2 gives x = 0, y =
// 0, z = 0.707, w = 0.707.
geometry_msgs::msg::Quaternion YawToQuaternion(double yaw) {
  tf2::Quaternion rotation;
  rotation.setRPY(0.0, 0.0, yaw);
  return tf2::toMsg(rotation);
}

}  // namespace

// The leading slash makes these names absolute, so the node's namespace is not put in front of
// them. They are dynamically initialised strings and must not be read by static initialisers in
// other source files.
const std::string TrajectoryVisualizer::kMarkerTopicName = "/trajectory_visualizer/markers";
const std::string TrajectoryVisualizer::kTrajectoryTopicName = "/trajectory_visualizer/trajectory";
const std::string TrajectoryVisualizer::kRefTrajectoryTopicName =
    "/trajectory_visualizer/ref_trajectory";
const std::string TrajectoryVisualizer::kCurrentXTopicName = "/trajectory_visualizer/current_x";
const std::string TrajectoryVisualizer::kCurrentYTopicName = "/trajectory_visualizer/current_y";
const std::string TrajectoryVisualizer::kCurrentYawTopicName = "/trajectory_visualizer/current_yaw";
const std::string TrajectoryVisualizer::kTargetXTopicName = "/trajectory_visualizer/target_x";
const std::string TrajectoryVisualizer::kTargetYTopicName = "/trajectory_visualizer/target_y";
const std::string TrajectoryVisualizer::kTargetYawTopicName = "/trajectory_visualizer/target_yaw";
const std::string TrajectoryVisualizer::kPositionErrorTopicName =
    "/trajectory_visualizer/position_error";
const std::string TrajectoryVisualizer::kYawErrorTopicName = "/trajectory_visualizer/yaw_error";
const std::string TrajectoryVisualizer::kControlVxTopicName = "/trajectory_visualizer/control_vx";
const std::string TrajectoryVisualizer::kControlVyTopicName = "/trajectory_visualizer/control_vy";
const std::string TrajectoryVisualizer::kControlVyawTopicName =
    "/trajectory_visualizer/control_vyaw";

// The fallback lambda captures the clock and not the node, so it does not prolong the node's life;
// `node` must be non-null when `now` is empty. last_marker_time_ is set through now_, which works
// because now_ is declared before it. Taking both times from one source also matters because
// rclcpp throws when times of different clock types are subtracted.
TrajectoryVisualizer::TrajectoryVisualizer(const rclcpp::Node::SharedPtr& node, TimeSource now)
    : node_(node),
      now_(now ? std::move(now) : [clock = node->get_clock()] { return clock->now(); }),
      last_marker_time_(now_()) {}

bool TrajectoryVisualizer::Initialize(const std::string& frame_id) {
  const rclcpp::Node::SharedPtr node = node_.lock();
  // The locked pointer keeps the node alive until all publishers exist. On false, the frame and
  // the publishers are left as they were.
  if (!node) return false;
  frame_id_ = frame_id;
  marker_pub_ =
      node->create_publisher<visualization_msgs::msg::Marker>(kMarkerTopicName, kQueueDepth);
  trajectory_pub_ = node->create_publisher<nav_msgs::msg::Path>(kTrajectoryTopicName, kQueueDepth);
  ref_trajectory_pub_ =
      node->create_publisher<nav_msgs::msg::Path>(kRefTrajectoryTopicName, kQueueDepth);
  // The rows hold addresses of the members, so the loop below assigns the members themselves and
  // not copies. A new number topic needs a row here, otherwise its publisher stays null and
  // PublishValue dereferences it.
  const std::pair<Float32Publisher*, const std::string*> float_topics[] = {
      {&current_x_pub_, &kCurrentXTopicName},
      {&current_y_pub_, &kCurrentYTopicName},
      {&current_yaw_pub_, &kCurrentYawTopicName},
      {&target_x_pub_, &kTargetXTopicName},
      {&target_y_pub_, &kTargetYTopicName},
      {&target_yaw_pub_, &kTargetYawTopicName},
      {&position_error_pub_, &kPositionErrorTopicName},
      {&yaw_error_pub_, &kYawErrorTopicName},
      {&control_vx_pub_, &kControlVxTopicName},
      {&control_vy_pub_, &kControlVyTopicName},
      {&control_vyaw_pub_, &kControlVyawTopicName}};
  for (const auto& [publisher, topic] : float_topics) {
    *publisher = node->create_publisher<std_msgs::msg::Float32>(*topic, kQueueDepth);
  }
  return true;
}

// The template can be defined here instead of in the header because both of its callers are in
// this source file.
template <typename Item, typename ToPose>
void TrajectoryVisualizer::PublishPath(
    const std::vector<Item>& items, ToPose to_pose,
    const rclcpp::Publisher<nav_msgs::msg::Path>::SharedPtr& publisher) {
  // An empty Path would wipe the one RViz is showing; returning leaves the earlier path on
  // display.
  if (items.empty()) return;
  nav_msgs::msg::Path path;
  path.header.frame_id = frame_id_;
  path.header.stamp = now_();
  path.poses.reserve(items.size());
  // The clock is read again for each item, so the pose stamps may be slightly later than the stamp
  // of the path header.
  for (const Item& item : items) path.poses.push_back(to_pose(item, now_()));
  publisher->publish(path);
}

// These points carry a full quaternion, so any tilt in the path is kept, unlike in the reference
// path, which is built from yaw alone.
void TrajectoryVisualizer::PublishCompleteTrajectory(const std::vector<TrajectoryPoint>& points) {
  PublishPath(
      points,
      [this](const TrajectoryPoint& point, const rclcpp::Time& stamp) {
        return TrajectoryPointToPose(point, stamp);
      },
      trajectory_pub_);
}

void TrajectoryVisualizer::PublishReferenceTrajectory(const std::vector<RobotState>& states) {
  PublishPath(
      states,
      [this](const RobotState& state, const rclcpp::Time& stamp) {
        return RobotStateToPose(state, stamp);
      },
      ref_trajectory_pub_);
}

// At 10 Hz the gap is 0.1 s: after a send at 0.00 s, a call at 0.05 s is dropped and one at 0.12 s
// is sent. The next gap then counts from 0.12 s, so missed sends are not made up.
void TrajectoryVisualizer::PublishPositionMarkers(const RobotState& current,
                                                  const RobotState& target) {
  const rclcpp::Time now = now_();
  if ((now - last_marker_time_).seconds() < 1.0 / publish_rate_) return;
  last_marker_time_ = now;
  // The fixed ids 0 and 1 keep the two arrows apart and let each new one replace its predecessor.
  marker_pub_->publish(CreatePositionMarker(0, RobotStateToPoint(current), kCurrentPositionColor,
                                            visualization_msgs::msg::Marker::ARROW, current.yaw));
  marker_pub_->publish(CreatePositionMarker(1, RobotStateToPoint(target), kTargetPositionColor,
                                            visualization_msgs::msg::Marker::ARROW, target.yaw));
  PublishStateData(static_cast<float>(current.position.x()),
                   static_cast<float>(current.position.y()), static_cast<float>(current.yaw),
                   static_cast<float>(target.position.x()), static_cast<float>(target.position.y()),
                   static_cast<float>(target.yaw));
}

// The throttle sits in PublishPositionMarkers, so a direct call here publishes all six values at
// once.
void TrajectoryVisualizer::PublishStateData(float current_x, float current_y, float current_yaw,
                                            float target_x, float target_y, float target_yaw) {
  PublishValue(current_x_pub_, current_x);
  PublishValue(current_y_pub_, current_y);
  PublishValue(current_yaw_pub_, current_yaw);
  PublishValue(target_x_pub_, target_x);
  PublishValue(target_y_pub_, target_y);
  PublishValue(target_yaw_pub_, target_yaw);
}

void TrajectoryVisualizer::PublishTrackingError(float position_error, float yaw_error) {
  PublishValue(position_error_pub_, position_error);
  PublishValue(yaw_error_pub_, yaw_error);
}

void TrajectoryVisualizer::PublishControlOutput(float vx, float vy, float vyaw) {
  PublishValue(control_vx_pub_, vx);
  PublishValue(control_vy_pub_, vy);
  PublishValue(control_vyaw_pub_, vyaw);
}

// Float32 has no header, so the value carries neither time nor frame, and plots have to rely on
// the time of arrival.
void TrajectoryVisualizer::PublishValue(const Float32Publisher& publisher, float value) {
  std_msgs::msg::Float32 message;
  message.data = value;
  publisher->publish(message);
}

// The throttle time is left alone, so the next PublishPositionMarkers call that passes the
// throttle draws both arrows again.
void TrajectoryVisualizer::ClearAllMarkers() {
  visualization_msgs::msg::Marker marker;
  marker.header.frame_id = frame_id_;
  marker.header.stamp = now_();
  marker.ns = kMarkerNamespace;
  marker.id = 0;
  marker.action = visualization_msgs::msg::Marker::DELETEALL;
  marker_pub_->publish(marker);
}

// The test keeps the division in the throttle away from zero, and a rate that is not a number
// fails it too. A rate of 20 takes effect at the next call as a gap of 0.05 s.
void TrajectoryVisualizer::SetVisualizationParameters(double marker_scale, double publish_rate) {
  marker_scale_ = marker_scale;
  if (publish_rate > 0.0) publish_rate_ = publish_rate;
}

visualization_msgs::msg::Marker TrajectoryVisualizer::CreatePositionMarker(
    int id, const geometry_msgs::msg::Point& position, const Color& color, int marker_type,
    double yaw) const {
  visualization_msgs::msg::Marker marker;
  marker.header.frame_id = frame_id_;
  marker.header.stamp = now_();
  marker.ns = kMarkerNamespace;
  marker.id = id;
  marker.type = marker_type;
  marker.action = visualization_msgs::msg::Marker::ADD;
  marker.pose.position = position;
  marker.pose.orientation = YawToQuaternion(yaw);
  // For an arrow placed by its pose, scale.x is the length and y and z are the thickness: 0.3
  // gives an arrow 0.3 long and 0.1 thick. Other shapes get equal sides.
  const bool arrow = marker_type == visualization_msgs::msg::Marker::ARROW;
  marker.scale.x = marker_scale_;
  marker.scale.y = arrow ? marker_scale_ / 3.0 : marker_scale_;
  marker.scale.z = arrow ? marker_scale_ / 3.0 : marker_scale_;
  marker.color.r = color[0];
  marker.color.g = color[1];
  marker.color.b = color[2];
  marker.color.a = color[3];
  // Arrows disappear one second after the last update, so a stopped loop leaves no stale pose on
  // screen. A publish rate below 1 Hz would leave gaps between them.
  marker.lifetime = rclcpp::Duration::from_seconds(1.0);
  return marker;
}

geometry_msgs::msg::Point TrajectoryVisualizer::RobotStateToPoint(const RobotState& state) {
  geometry_msgs::msg::Point point;
  point.x = state.position.x();
  point.y = state.position.y();
  point.z = state.position.z();
  return point;
}

// The state holds only a yaw, so the pose is level whatever its height. The caller supplies the
// stamp, and the clock is not read here.
geometry_msgs::msg::PoseStamped TrajectoryVisualizer::RobotStateToPose(
    const RobotState& state, const rclcpp::Time& stamp) const {
  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = frame_id_;
  pose.header.stamp = stamp;
  pose.pose.position = RobotStateToPoint(state);
  pose.pose.orientation = YawToQuaternion(state.yaw);
  return pose;
}

geometry_msgs::msg::PoseStamped TrajectoryVisualizer::TrajectoryPointToPose(
    const TrajectoryPoint& point, const rclcpp::Time& stamp) const {
  geometry_msgs::msg::PoseStamped pose;
  pose.header.frame_id = frame_id_;
  pose.header.stamp = stamp;
  pose.pose.position.x = point.position.x();
  pose.pose.position.y = point.position.y();
  pose.pose.position.z = point.position.z();
  // The array order is x, y, z, w, with the scalar part last.
  pose.pose.orientation.x = point.orientation[0];
  pose.pose.orientation.y = point.orientation[1];
  pose.pose.orientation.z = point.orientation[2];
  pose.pose.orientation.w = point.orientation[3];
  return pose;
}

}  // namespace orvis::arm_control::utils
