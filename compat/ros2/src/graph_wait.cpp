/*
 * Blocks until a condition on the graph holds, testing it anew after each change of the graph's
 * version.
 */
#include "ros2_compat/graph_wait.hpp"

#include "rclcpp/context.hpp"
#include "ros2_compat/executable.hpp"
#include "ros2_compat/transport.hpp"

namespace ros2_compat {

bool WaitForGraph(Transport& transport, const rclcpp::Context& context,
                  std::chrono::nanoseconds timeout, const std::function<bool()>& ready) {
  const auto deadline = timeout < std::chrono::nanoseconds::zero()
                            ? SteadyTime::max()
                            : std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Read before the test, so a change that comes during ready() makes the wait return at once.
    const uint64_t version = transport.GraphVersion();
    if (ready()) return true;
    if (!context.is_valid() || std::chrono::steady_clock::now() >= deadline) return false;
    transport.WaitForGraphChange(version, deadline);
  }
}

}  // namespace ros2_compat
