// The transform buffer of a node: lookups take the transform library's or the client
// library's time types and wait up to their timeout for the data. A lookup never falls back
// to older data than the time asked for.
#pragma once

#include <memory>
#include <string>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/time.hpp"
#include "tf2/buffer_core.h"
#include "tf2/time.h"
#include "tf2_ros/buffer_interface.h"

namespace tf2_ros {

class Buffer : public tf2::BufferCore {
 public:
  using SharedPtr = std::shared_ptr<Buffer>;

  // Timeouts are measured on the steady clock, so `clock` is not needed here; `node` would
  // serve asynchronous waits, which this buffer does not offer.
  explicit Buffer(rclcpp::Clock::SharedPtr clock,
                  tf2::Duration cache_time = tf2::Duration(tf2::BUFFER_CORE_DEFAULT_CACHE_TIME),
                  rclcpp::Node::SharedPtr node = rclcpp::Node::SharedPtr());

  // Waits until the data for `time` exists or `timeout` passes; then throws as
  // tf2::BufferCore::lookupTransform does.
  geometry_msgs::msg::TransformStamped lookupTransform(
      const std::string& target_frame, const std::string& source_frame, const tf2::TimePoint& time,
      const tf2::Duration timeout = tf2::Duration::zero()) const;
  geometry_msgs::msg::TransformStamped lookupTransform(
      const std::string& target_frame, const std::string& source_frame, const rclcpp::Time& time,
      const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0)) const;

  bool canTransform(const std::string& target_frame, const std::string& source_frame,
                    const tf2::TimePoint& time, const tf2::Duration timeout = tf2::Duration::zero(),
                    std::string* errstr = nullptr) const;
  bool canTransform(const std::string& target_frame, const std::string& source_frame,
                    const rclcpp::Time& time,
                    const rclcpp::Duration timeout = rclcpp::Duration::from_nanoseconds(0),
                    std::string* errstr = nullptr) const;
};

}  // namespace tf2_ros
