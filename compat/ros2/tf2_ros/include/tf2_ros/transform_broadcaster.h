// Sends transforms on /tf.
#pragma once

#include <memory>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/node_interfaces/get_node_base_interface.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/qos.hpp"

namespace tf2_ros {

class TransformBroadcaster {
 public:
  // `node`: a node, or a pointer or shared pointer to one.
  template <class NodeT>
  explicit TransformBroadcaster(NodeT&& node, const rclcpp::QoS& qos = DynamicBroadcasterQoS())
      : publisher_(std::make_shared<rclcpp::Publisher<tf2_msgs::msg::TFMessage>>(
            *rclcpp::node_interfaces::get_node_base_interface(node), "/tf", qos)) {}

  // Safe from any thread.
  void sendTransform(const geometry_msgs::msg::TransformStamped& transform);
  void sendTransform(const std::vector<geometry_msgs::msg::TransformStamped>& transforms);

 private:
  const std::shared_ptr<rclcpp::Publisher<tf2_msgs::msg::TFMessage>> publisher_;
};

}  // namespace tf2_ros
