// A source of time. ROS time is the system clock: simulated time is not supported.
#pragma once

#include <memory>

#include "rcl/time.h"
#include "rclcpp/time.hpp"

namespace rclcpp {

class Clock {
 public:
  using SharedPtr = std::shared_ptr<Clock>;

  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

  Time now() const;
  rcl_clock_type_t get_clock_type() const { return clock_type_; }

 private:
  rcl_clock_type_t clock_type_;
};

}  // namespace rclcpp
