// Options of a node: its context, arguments and parameter overrides.
#pragma once

#include <string>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/parameter.hpp"

namespace rclcpp {

class NodeOptions {
 public:
  NodeOptions() = default;

  Context::SharedPtr context() const;
  NodeOptions& context(Context::SharedPtr context) {
    context_ = std::move(context);
    return *this;
  }

  // ROS arguments of this node alone, as on a command line: {"--ros-args", "-r", ...}.
  const std::vector<std::string>& arguments() const { return arguments_; }
  NodeOptions& arguments(const std::vector<std::string>& arguments) {
    arguments_ = arguments;
    return *this;
  }

  // Values that take precedence over the command line and the parameter files.
  std::vector<Parameter>& parameter_overrides() { return parameter_overrides_; }
  const std::vector<Parameter>& parameter_overrides() const { return parameter_overrides_; }
  NodeOptions& parameter_overrides(const std::vector<Parameter>& parameter_overrides) {
    parameter_overrides_ = parameter_overrides;
    return *this;
  }
  template <typename ParameterT>
  NodeOptions& append_parameter_override(const std::string& name, const ParameterT& value) {
    parameter_overrides_.emplace_back(name, ParameterValue(value));
    return *this;
  }

  // Whether the arguments given to rclcpp::init apply to this node.
  bool use_global_arguments() const { return use_global_arguments_; }
  NodeOptions& use_global_arguments(bool use_global_arguments) {
    use_global_arguments_ = use_global_arguments;
    return *this;
  }

 private:
  Context::SharedPtr context_;
  std::vector<std::string> arguments_;
  std::vector<Parameter> parameter_overrides_;
  bool use_global_arguments_ = true;
};

}  // namespace rclcpp
