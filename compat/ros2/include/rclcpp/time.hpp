// A point in time of one kind of clock.
#pragma once

#include <cstdint>

#include "builtin_interfaces/msg/time.hpp"
#include "rcl/time.h"
#include "rclcpp/duration.hpp"

namespace rclcpp {

// Arithmetic and comparison between times of different clock kinds throw std::runtime_error.
class Time {
 public:
  Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  // Explicit, so a bare integer never turns into a Time unnoticed. Without arguments it gives zero
  // on the system clock.
  explicit Time(int64_t nanoseconds = 0, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);
  // The default here is ROS time, while the other constructors default to system time. Comparing
  // Time(msg) with Time() therefore mixes clock kinds and throws.
  Time(const builtin_interfaces::msg::Time& time_msg,  // NOLINT: implicit as in ROS 2
       rcl_clock_type_t clock_type = RCL_ROS_TIME);

  static Time max(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

  operator builtin_interfaces::msg::Time() const;  // NOLINT
  Time& operator=(const builtin_interfaces::msg::Time& time_msg);

  bool operator==(const Time& rhs) const;
  // Built on ==, so times of different clock kinds throw here too instead of counting as unequal.
  bool operator!=(const Time& rhs) const { return !(*this == rhs); }
  bool operator<(const Time& rhs) const;
  bool operator<=(const Time& rhs) const;
  bool operator>(const Time& rhs) const;
  bool operator>=(const Time& rhs) const;

  Time operator+(const Duration& rhs) const;
  Duration operator-(const Time& rhs) const;
  Time operator-(const Duration& rhs) const;
  // The sum is complete before the assignment, so if + throws, this time keeps its value.
  Time& operator+=(const Duration& rhs) { return *this = *this + rhs; }
  Time& operator-=(const Duration& rhs) { return *this = *this - rhs; }

  rcl_time_point_value_t nanoseconds() const { return nanoseconds_; }
  // Loses precision for large values: near 1.7e9 seconds a double moves in steps of about 240 ns.
  // Use nanoseconds() where exact values matter.
  double seconds() const { return static_cast<double>(nanoseconds_) * 1e-9; }
  rcl_clock_type_t get_clock_type() const { return clock_type_; }

 private:
  void RequireSameClock(const Time& rhs, const char* operation) const;

  rcl_time_point_value_t nanoseconds_;
  rcl_clock_type_t clock_type_;
};

Time operator+(const Duration& lhs, const Time& rhs);

}  // namespace rclcpp
