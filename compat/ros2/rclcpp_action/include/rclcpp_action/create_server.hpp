// Creates an action server on a node (a pointer or a shared pointer to one).
#pragma once

#include <string>

#include "rcl_action/action_server.h"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/node_interfaces/get_node_base_interface.hpp"
#include "rclcpp_action/server.hpp"

namespace rclcpp_action {

// The callbacks run in `group`, the node's default group when it is null.
template <typename ActionT, typename NodeT>
typename Server<ActionT>::SharedPtr create_server(
    NodeT node, const std::string& name, typename Server<ActionT>::GoalCallback handle_goal,
    typename Server<ActionT>::CancelCallback handle_cancel,
    typename Server<ActionT>::AcceptedCallback handle_accepted,
    const rcl_action_server_options_t& options = rcl_action_server_get_default_options(),
    rclcpp::CallbackGroup::SharedPtr group = nullptr) {
  return Server<ActionT>::Make(rclcpp::node_interfaces::get_node_base_interface(node), name,
                               options, std::move(group), std::move(handle_goal),
                               std::move(handle_cancel), std::move(handle_accepted));
}

}  // namespace rclcpp_action
