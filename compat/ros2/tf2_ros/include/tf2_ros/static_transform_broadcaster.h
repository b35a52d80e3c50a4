// Sends transforms that hold for all times on /tf_static. Every message carries all the
// transforms sent so far, one per child frame, so that the one message kept for late
// listeners holds them all.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/node_interfaces/get_node_base_interface.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros {

class StaticTransformBroadcaster {
 public:
  // `node`: a node, or a pointer or shared pointer to one.
  template <class NodeT>
  explicit StaticTransformBroadcaster(NodeT&& node, const rclcpp::QoS& qos = StaticBroadcasterQoS())
      : publisher_(std::make_shared<rclcpp::Publisher<tf2_msgs::msg::TFMessage>>(
            *rclcpp::node_interfaces::get_node_base_interface(node), "/tf_static", qos)) {}

  // A transform replaces the one sent before for the same child frame. Safe from any thread.
  void sendTransform(const geometry_msgs::msg::TransformStamped& transform);
  void sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms);

 private:
  const std::shared_ptr<rclcpp::Publisher<tf2_msgs::msg::TFMessage>> publisher_;
  std::mutex mutex_;
  tf2_msgs::msg::TFMessage sent_;
};

}  // namespace tf2_ros
