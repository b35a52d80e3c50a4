// Validation and expansion of node, namespace, topic and service names.
#pragma once

#include <string>

namespace ros2_compat {

// Throws rclcpp::exceptions::InvalidNodeNameError.
void ValidateNodeName(const std::string& name);

// A namespace as a node keeps it: absolute, "/" for the root. Throws
// rclcpp::exceptions::InvalidNamespaceError.
std::string NormaliseNamespace(const std::string& namespace_);

// The fully qualified form of a topic or service name of a node: relative names go below the
// node's namespace, "~" stands for the node itself, "{node}" and "{ns}" are substituted.
// Throws rclcpp::exceptions::InvalidTopicNameError or InvalidServiceNameError.
std::string ExpandName(const std::string& name, const std::string& node_name,
                       const std::string& node_namespace, bool is_service);

}  // namespace ros2_compat
