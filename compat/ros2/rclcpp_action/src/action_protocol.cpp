/*
 * Binds an action to its node, group and resolved name, and runs graph waits on the node's
 * transport and context.
 */
#include "rclcpp_action/detail/action_protocol.hpp"

#include "ros2_compat/graph_wait.hpp"

namespace rclcpp_action::detail {

// The parameter node_base is moved from first, so the later initializers must read the member
// node_base_.
ActionProtocol::ActionProtocol(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base,
                               const std::string& action_name,
                               rclcpp::CallbackGroup::SharedPtr group)
    : node_base_(std::move(node_base)),
      group_(node_base_->GroupOrDefault(group)),
      action_name_(node_base_->resolve_topic_or_service_name(action_name, false)) {}

bool ActionProtocol::WaitForGraph(std::chrono::nanoseconds timeout,
                                  const std::function<bool()>& ready) const {
  return ros2_compat::WaitForGraph(*node_base_->GetTransport(), *node_base_->get_context(), timeout,
                                   ready);
}

}  // namespace rclcpp_action::detail
