// Options of rclcpp::init.
#pragma once

#include "rcutils/allocator.h"

namespace rclcpp {

// Carries the allocator for rclcpp::init, held by value; without an argument it is the default one
// of rcutils.
class InitOptions {
 public:
  explicit InitOptions(rcutils_allocator_t allocator = rcutils_get_default_allocator())
      : allocator_(allocator) {}

  const rcutils_allocator_t& get_allocator() const { return allocator_; }

 private:
  rcutils_allocator_t allocator_;
};

}  // namespace rclcpp
