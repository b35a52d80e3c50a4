// Feeds a transform buffer from /tf and /tf_static, on a node, an executor and a thread of
// its own.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/subscription.hpp"
#include "tf2/buffer_core.h"
#include "tf2_msgs/msg/tf_message.hpp"

namespace tf2_ros {

class TransformListener {
 public:
  // Subscribes /tf (keep-last 100) and /tf_static (transient-local, so that the static
  // transforms sent before it came still arrive). Without `spin_thread` nothing serves the
  // subscriptions. Needs an initialised client library.
  explicit TransformListener(tf2::BufferCore& buffer, bool spin_thread = true);
  // Stops and joins the thread.
  virtual ~TransformListener();
  TransformListener(const TransformListener&) = delete;
  TransformListener& operator=(const TransformListener&) = delete;

 private:
  void Receive(const tf2_msgs::msg::TFMessage& message, bool is_static);

  tf2::BufferCore& buffer_;
  const std::shared_ptr<rclcpp::Node> node_;
  std::shared_ptr<rclcpp::Subscription<tf2_msgs::msg::TFMessage>> dynamic_subscription_;
  std::shared_ptr<rclcpp::Subscription<tf2_msgs::msg::TFMessage>> static_subscription_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::atomic_bool spinning_done_{false};
  std::thread thread_;
};

}  // namespace tf2_ros
