// The executors and the spin functions for a single node.
#pragma once

#include <chrono>

#include "rclcpp/executors/multi_threaded_executor.hpp"
#include "rclcpp/executors/single_threaded_executor.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp {

// Serves one node without the caller keeping an executor. The template builds a temporary
// single-threaded executor, adds the node and spins it until the future is ready, the timeout
// passes or spinning is interrupted.
void spin(node_interfaces::NodeBaseInterface::SharedPtr node_ptr);
void spin(Node::SharedPtr node_ptr);
void spin_some(node_interfaces::NodeBaseInterface::SharedPtr node_ptr);
void spin_some(Node::SharedPtr node_ptr);

template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
FutureReturnCode spin_until_future_complete(
    Node::SharedPtr node_ptr, const FutureT& future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1)) {
  // Lives only for this call, so the node must not belong to another executor already.
  executors::SingleThreadedExecutor executor;
  executor.add_node(node_ptr);
  return executor.spin_until_future_complete(future, timeout);
}

}  // namespace rclcpp
