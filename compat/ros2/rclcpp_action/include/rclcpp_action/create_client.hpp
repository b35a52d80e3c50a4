// Creates an action client on a node (a pointer or a shared pointer to one).
#pragma once

#include <string>

#include "rcl_action/action_client.h"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/node_interfaces/get_node_base_interface.hpp"
#include "rclcpp_action/client.hpp"

namespace rclcpp_action {

// The client's callbacks run in `group`, the node's default group when it is null.
template <typename ActionT, typename NodeT>
typename Client<ActionT>::SharedPtr create_client(
    NodeT node, const std::string& name, rclcpp::CallbackGroup::SharedPtr group = nullptr,
    const rcl_action_client_options_t& options = rcl_action_client_get_default_options()) {
  return Client<ActionT>::Make(rclcpp::node_interfaces::get_node_base_interface(node), name,
                               std::move(group), options);
}

}  // namespace rclcpp_action
