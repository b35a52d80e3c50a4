// The base interface of whatever stands for a node: a node, a pointer or shared pointer to
// one, or the base interface itself.
#pragma once

#include <memory>

#include "rclcpp/node_interfaces/node_base_interface.hpp"

namespace rclcpp::node_interfaces {

inline NodeBaseInterface::SharedPtr get_node_base_interface(
    const NodeBaseInterface::SharedPtr& node) {
  return node;
}

template <typename NodeT>
auto get_node_base_interface(NodeT* node) -> decltype(node->get_node_base_interface()) {
  return node->get_node_base_interface();
}

template <typename NodeT>
auto get_node_base_interface(const std::shared_ptr<NodeT>& node)
    -> decltype(node->get_node_base_interface()) {
  return node->get_node_base_interface();
}

template <typename NodeT>
auto get_node_base_interface(NodeT& node) -> decltype(node.get_node_base_interface()) {
  return node.get_node_base_interface();
}

}  // namespace rclcpp::node_interfaces
