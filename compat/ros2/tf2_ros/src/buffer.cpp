/*
 * Passes lookups and availability checks to the waiting calls inherited from the buffer core. The
 * overloads with client library times convert their arguments first, so both kinds of time end in
 * the same call, and the class keeps no state of its own.
 */
#include "tf2_ros/buffer.h"

namespace tf2_ros {

// Only the cache time is used; the clock and the node are dropped, so null pointers do for both.
Buffer::Buffer(rclcpp::Clock::SharedPtr, tf2::Duration cache_time, rclcpp::Node::SharedPtr)
    : tf2::BufferCore(cache_time) {}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const std::string& source_frame,
                                                             const tf2::TimePoint& time,
                                                             const tf2::Duration timeout) const {
  return LookupTransformWithin(target_frame, source_frame, time, timeout);
}

geometry_msgs::msg::TransformStamped Buffer::lookupTransform(const std::string& target_frame,
                                                             const std::string& source_frame,
                                                             const rclcpp::Time& time,
                                                             const rclcpp::Duration timeout) const {
  // The argument's type picks the fromRclcpp overload. Both keep the nanosecond count, so 1.5 s
  // becomes 1500000000, but the time's clock type is lost.
  return LookupTransformWithin(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout));
}

bool Buffer::canTransform(const std::string& target_frame, const std::string& source_frame,
                          const tf2::TimePoint& time, const tf2::Duration timeout,
                          std::string* errstr) const {
  return CanTransformWithin(target_frame, source_frame, time, timeout, errstr);
}

bool Buffer::canTransform(const std::string& target_frame, const std::string& source_frame,
                          const rclcpp::Time& time, const rclcpp::Duration timeout,
                          std::string* errstr) const {
  return CanTransformWithin(target_frame, source_frame, fromRclcpp(time), fromRclcpp(timeout),
                            errstr);
}

}  // namespace tf2_ros
