// The ROS arguments of a command line or of a node's options: remap rules and parameter
// values, from -r, -p and --params-file.
#pragma once

#include <string>
#include <vector>

#include "rclcpp/parameter_value.hpp"

namespace ros2_compat {

struct RemapRule {
  std::string node;  // applies to the node of this name only; empty: to every node
  std::string from;  // a name, "__node" or "__ns"
  std::string to;
};

struct ParameterRule {
  std::string node_pattern;  // fully qualified node name, '*' and '**' as wildcards
  std::string name;
  rclcpp::ParameterValue value;
};

struct RosArguments {
  std::vector<RemapRule> remaps;          // the first matching rule applies
  std::vector<ParameterRule> parameters;  // a later rule overrides an earlier one
};

// Parses the ROS arguments among `args`: those after "--ros-args", up to "--" or the end.
// Other arguments are an error unless `allow_other_arguments`. Throws
// rclcpp::exceptions::UnknownROSArgsError for flags it does not know and
// RCLInvalidROSArgsError for malformed rules and unreadable parameter files.
RosArguments ParseRosArguments(const std::vector<std::string>& args, bool allow_other_arguments);

// A value given as YAML text, typed as a parameter file types it.
rclcpp::ParameterValue ParseParameterValue(const std::string& yaml_text);

// Whether a node pattern of a parameter file ("/**", "/ns/*", "node") names the node.
bool NodePatternMatches(const std::string& pattern, const std::string& fully_qualified_name);

}  // namespace ros2_compat
