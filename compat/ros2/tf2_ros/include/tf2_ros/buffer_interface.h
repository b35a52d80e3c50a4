// Conversions between the client library's time types and the transform library's.
#pragma once

#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"
#include "tf2/time.h"

namespace tf2_ros {

inline tf2::TimePoint fromRclcpp(const rclcpp::Time& time) {
  return tf2::TimePoint(tf2::Duration(time.nanoseconds()));
}

inline rclcpp::Time toRclcpp(const tf2::TimePoint& time) {
  return rclcpp::Time(time.time_since_epoch().count(), RCL_ROS_TIME);
}

inline tf2::Duration fromRclcpp(const rclcpp::Duration& duration) {
  return tf2::Duration(duration.nanoseconds());
}

inline rclcpp::Duration toRclcpp(const tf2::Duration& duration) {
  return rclcpp::Duration::from_nanoseconds(duration.count());
}

}  // namespace tf2_ros
