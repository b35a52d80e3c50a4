// What the library's own sources read of a context.
#pragma once

#include <memory>

#include "arguments.h"
#include "rclcpp/context.hpp"
#include "ros2_compat/executable.hpp"
#include "ros2_compat/transport.hpp"

namespace rclcpp {

struct Context::State {
  ros2_compat::RosArguments global_arguments;
  std::shared_ptr<ros2_compat::Transport> transport;
};

}  // namespace rclcpp

namespace ros2_compat {

struct ContextAccess {
  // The arguments and transport of the current initialisation. Throws std::runtime_error
  // when the context is not initialised.
  static std::shared_ptr<const rclcpp::Context::State> State(const rclcpp::Context& context);
  // Shutdown wakes the executor behind `signal` while it lives.
  static void AddExecutor(rclcpp::Context& context, std::weak_ptr<ExecutorSignal> signal);
};

}  // namespace ros2_compat
