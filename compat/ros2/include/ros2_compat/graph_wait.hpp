// The wait of wait_for_service and wait_for_action_server: for something the graph shows.
#pragma once

#include <chrono>
#include <functional>

namespace rclcpp {
class Context;
}  // namespace rclcpp

namespace ros2_compat {

class Transport;

// Waits until `ready` holds, asking again whenever the graph of `transport` changes. A
// negative `timeout` waits without limit. False on timeout or once `context` is shut down.
bool WaitForGraph(Transport& transport, const rclcpp::Context& context,
                  std::chrono::nanoseconds timeout, const std::function<bool()>& ready);

}  // namespace ros2_compat
