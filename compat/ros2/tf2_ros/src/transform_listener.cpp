/*
 * Subscribes to both transform topics and writes each received transform into the caller's buffer,
 * marking those from /tf_static as static. With its own thread, one executor runs both handlers in
 * turn. The buffer is held by reference, so it must outlive the listener.
 */
#include "tf2_ros/transform_listener.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "tf2_ros/qos.hpp"

namespace tf2_ros {
namespace {

// The object's address keeps the node names of listeners alive in one process distinct.
std::string NodeName(const void* listener) {
  return "transform_listener_impl_" + std::to_string(reinterpret_cast<std::uintptr_t>(listener));
}

}  // namespace

TransformListener::TransformListener(tf2::BufferCore& buffer, bool spin_thread)
    : buffer_(buffer), node_(std::make_shared<rclcpp::Node>(NodeName(this))) {
  dynamic_subscription_ = node_->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf", DynamicListenerQoS(),
      [this](const tf2_msgs::msg::TFMessage& message) { Receive(message, false); });
  static_subscription_ = node_->create_subscription<tf2_msgs::msg::TFMessage>(
      "/tf_static", StaticListenerQoS(),
      [this](const tf2_msgs::msg::TFMessage& message) { Receive(message, true); });
  // The thread then stays unjoinable, which is how the destructor knows there is nothing to stop.
  if (!spin_thread) return;
  executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  executor_->add_node(node_);
  thread_ = std::thread([this] {
    executor_->spin();
    spinning_done_ = true;
  });
}

TransformListener::~TransformListener() {
  if (!thread_.joinable()) return;
  // A cancel that comes before spin() has started would be lost: repeat it until spin ends.
  while (!spinning_done_) {
    executor_->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The handlers use `this`, so the thread must end before the members are destroyed.
  thread_.join();
}

void TransformListener::Receive(const tf2_msgs::msg::TFMessage& message, bool is_static) {
  for (const auto& transform : message.transforms) {
    buffer_.setTransform(transform, "Authority undetectable", is_static);
  }
}

}  // namespace tf2_ros
