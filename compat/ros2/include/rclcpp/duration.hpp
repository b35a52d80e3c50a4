// A signed span of time in nanoseconds.
#pragma once

#include <chrono>
#include <cstdint>

#include "builtin_interfaces/msg/duration.hpp"
#include "rcl/time.h"
#include "rmw/types.h"

namespace rclcpp {

// The whole state is one signed 64-bit count, so comparisons are plain integer comparisons and a
// negative span is an ordinary value.
class Duration {
 public:
  // The nanoseconds are unsigned, so only the seconds can make the span negative.
  Duration(int32_t seconds, uint32_t nanoseconds);
  template <class Rep, class Period>
  Duration(const std::chrono::duration<Rep, Period>& duration)  // NOLINT: implicit as in ROS 2
      : Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count(), Tag{}) {}
  Duration(const builtin_interfaces::msg::Duration& duration_msg);  // NOLINT

  static Duration from_seconds(double seconds);
  static Duration from_nanoseconds(rcl_duration_value_t nanoseconds);
  static Duration max();

  operator builtin_interfaces::msg::Duration() const;  // NOLINT
  Duration& operator=(const builtin_interfaces::msg::Duration& duration_msg);

  bool operator==(const Duration& rhs) const { return nanoseconds_ == rhs.nanoseconds_; }
  bool operator!=(const Duration& rhs) const { return nanoseconds_ != rhs.nanoseconds_; }
  bool operator<(const Duration& rhs) const { return nanoseconds_ < rhs.nanoseconds_; }
  bool operator<=(const Duration& rhs) const { return nanoseconds_ <= rhs.nanoseconds_; }
  bool operator>(const Duration& rhs) const { return nanoseconds_ > rhs.nanoseconds_; }
  bool operator>=(const Duration& rhs) const { return nanoseconds_ >= rhs.nanoseconds_; }

  Duration operator+(const Duration& rhs) const;
  Duration operator-(const Duration& rhs) const;
  Duration operator-() const;
  Duration operator*(double scale) const;
  // Goes through operator+, so both forms treat extreme values alike.
  Duration& operator+=(const Duration& rhs) { return *this = *this + rhs; }
  Duration& operator-=(const Duration& rhs) { return *this = *this - rhs; }

  rcl_duration_value_t nanoseconds() const { return nanoseconds_; }
  // A double holds whole numbers exactly up to 2^53, about 104 days in nanoseconds; longer spans
  // may lose their last digits.
  double seconds() const { return static_cast<double>(nanoseconds_) * 1e-9; }
  template <class DurationT>
  DurationT to_chrono() const {
    // A coarser integral unit truncates toward zero: 1999999 ns gives 1 ms, and -1999999 ns gives
    // -1 ms.
    return std::chrono::duration_cast<DurationT>(std::chrono::nanoseconds(nanoseconds_));
  }
  rmw_time_t to_rmw_time() const;

 private:
  // Keeps the constructor from a raw count apart from the public one taking seconds and
  // nanoseconds. As the type is private, other code has to use from_nanoseconds.
  struct Tag {};
  Duration(rcl_duration_value_t nanoseconds, Tag) : nanoseconds_(nanoseconds) {}

  rcl_duration_value_t nanoseconds_;
};

}  // namespace rclcpp
