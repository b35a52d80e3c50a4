/*
 * Implements the node: its construction from options and arguments, its parameter store, and its
 * topic and service queries. The constructor settles the names first, because launch values are
 * filtered by the fully qualified name, and keeps those values in overrides_. They take effect
 * only when declare_parameter is called for their name. Declared values live in parameters_, which
 * declaring, reading and setting reach under parameters_mutex_. Graph queries go on to the
 * transport held by node_base_.
 */
#include "rclcpp/node.hpp"

#include "arguments.h"
#include "context_access.h"
#include "node_names.h"
#include "rclcpp/exceptions.hpp"

namespace rclcpp {
namespace {

// Launch values for the node, in rising precedence: the global arguments, the node's own
// arguments, then the overrides of its options.
std::map<std::string, ParameterValue> CollectOverrides(const std::string& fully_qualified_name,
                                                       const ros2_compat::RosArguments* global,
                                                       const ros2_compat::RosArguments& local,
                                                       const std::vector<Parameter>& overrides) {
  std::map<std::string, ParameterValue> result;
  // Later writes replace earlier ones, so with rate=1 in the global arguments and rate=2 in the
  // local ones the node gets 2. Within one list the last matching rule wins.
  for (const auto* arguments : {global, &local}) {
    if (!arguments) continue;
    for (const auto& rule : arguments->parameters) {
      if (ros2_compat::NodePatternMatches(rule.node_pattern, fully_qualified_name)) {
        result[rule.name] = rule.value;
      }
    }
  }
  // These come with this node's own options, so no node pattern is matched.
  for (const Parameter& parameter : overrides) {
    result[parameter.get_name()] = parameter.get_parameter_value();
  }
  return result;
}

// Empty when the value fits the descriptor's ranges, else the reason.
std::string RangeViolation(const ParameterValue& value,
                           const rcl_interfaces::msg::ParameterDescriptor& descriptor) {
  // Only the first range counts and both bounds are inclusive: with [0, 10], 10 passes and 11 is
  // refused. A value whose type has no range of its own kind falls through as valid.
  if (value.get_type() == PARAMETER_INTEGER && !descriptor.integer_range.empty()) {
    const auto& range = descriptor.integer_range.front();
    const int64_t v = value.get<int64_t>();
    if (v < range.from_value || v > range.to_value) {
      return "value " + std::to_string(v) + " is outside [" + std::to_string(range.from_value) +
             ", " + std::to_string(range.to_value) + "]";
    }
  }
  if (value.get_type() == PARAMETER_DOUBLE && !descriptor.floating_point_range.empty()) {
    const auto& range = descriptor.floating_point_range.front();
    const double v = value.get<double>();
    // Written as a negated test so that NaN, for which both comparisons are false, counts as
    // outside.
    if (!(v >= range.from_value && v <= range.to_value)) {
      return "value " + to_string(value) + " is outside [" + std::to_string(range.from_value) +
             ", " + std::to_string(range.to_value) + "]";
    }
  }
  return {};
}

std::string WrongType(const std::string& name, ParameterType declared, ParameterType given) {
  return "Wrong parameter type, parameter {" + name + "} is of type {" + to_string(declared) +
         "}, setting it to {" + to_string(given) + "} is not allowed.";
}

}  // namespace

// The empty namespace becomes "/" unless a "__ns" rule replaces it.
Node::Node(const std::string& node_name, const NodeOptions& options)
    : Node(node_name, "", options) {}

Node::Node(const std::string& node_name, const std::string& namespace_,
           const NodeOptions& options) {
  const Context::SharedPtr context = options.context();
  if (!context->is_valid()) throw std::runtime_error("the node's context is not initialised");
  const auto state = ros2_compat::ContextAccess::State(*context);
  const ros2_compat::RosArguments local =
      ros2_compat::ParseRosArguments(options.arguments(), false);
  // Points into the context's state and is used only during construction, as the rules and values
  // are copied out of it.
  const ros2_compat::RosArguments* global =
      options.use_global_arguments() ? &state->global_arguments : nullptr;
  auto names = ros2_compat::ResolveNodeNames(node_name, namespace_, local, global);
  // Needs the resolved name, so it must come after ResolveNodeNames and before `names` is moved
  // from below.
  overrides_ =
      CollectOverrides(names->fully_qualified_name, global, local, options.parameter_overrides());
  node_base_ = std::make_shared<node_interfaces::NodeBaseInterface>(context, std::move(names));
  clock_ = std::make_shared<Clock>(RCL_ROS_TIME);
}

Node::~Node() = default;

// Declares a parameter once and returns the stored value. The checks run before parameters_ is
// changed, so when one of them throws the name stays undeclared and can be tried again.
const ParameterValue& Node::declare_parameter(
    const std::string& name, const ParameterValue& default_value,
    const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor, bool ignore_override) {
  if (name.empty())
    throw exceptions::InvalidParametersException("parameter name must not be empty");
  std::lock_guard<std::mutex> lock(parameters_mutex_);
  if (parameters_.count(name)) {
    throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name +
                                                        "' has already been declared");
  }
  ParameterValue value = default_value;
  auto found = overrides_.find(name);
  // A launch value replaces the default but still has to pass the type and range checks below.
  if (!ignore_override && found != overrides_.end()) value = found->second;
  // A default that is not set accepts an override of any type. Otherwise the types must match
  // exactly: a default of 1.0 with an integer override of 1 throws, as nothing is converted.
  if (!parameter_descriptor.dynamic_typing && default_value.get_type() != PARAMETER_NOT_SET &&
      value.get_type() != default_value.get_type()) {
    throw exceptions::InvalidParameterTypeException(
        name, WrongType(name, default_value.get_type(), value.get_type()));
  }
  const std::string violation = RangeViolation(value, parameter_descriptor);
  if (!violation.empty()) {
    throw exceptions::InvalidParameterValueException("parameter '" + name + "': " + violation);
  }
  DeclaredParameter& declared = parameters_[name];
  declared.value = value;
  declared.descriptor = parameter_descriptor;
  declared.descriptor.name = name;
  // Records the type of the default, not of the value in force. set_parameter checks against this,
  // and PARAMETER_NOT_SET leaves the type open there.
  declared.descriptor.type = default_value.get_type();
  return declared.value;
}

bool Node::has_parameter(const std::string& name) const {
  std::lock_guard<std::mutex> lock(parameters_mutex_);
  return parameters_.count(name) > 0;
}

// An undeclared name throws, whereas a declared parameter that is not set is returned as such.
Parameter Node::get_parameter(const std::string& name) const {
  std::lock_guard<std::mutex> lock(parameters_mutex_);
  auto found = parameters_.find(name);
  if (found == parameters_.end()) {
    throw exceptions::ParameterNotDeclaredException("parameter '" + name + "' is not declared");
  }
  return Parameter(name, found->second.value);
}

// Does not throw for an undeclared name; on false, `parameter` keeps its old contents. Unlike
// has_parameter, it treats a declared parameter that is not set as absent.
bool Node::get_parameter(const std::string& name, Parameter& parameter) const {
  std::lock_guard<std::mutex> lock(parameters_mutex_);
  auto found = parameters_.find(name);
  if (found == parameters_.end() || found->second.value.get_type() == PARAMETER_NOT_SET) {
    return false;
  }
  parameter = Parameter(name, found->second.value);
  return true;
}

// An undeclared name throws, while the refusals below come back in the result. The branches fill
// `reason`, and an empty one means success, so a refused value leaves the stored one as it was.
rcl_interfaces::msg::SetParametersResult Node::set_parameter(const Parameter& parameter) {
  std::lock_guard<std::mutex> lock(parameters_mutex_);
  auto found = parameters_.find(parameter.get_name());
  if (found == parameters_.end()) {
    throw exceptions::ParameterNotDeclaredException("parameter '" + parameter.get_name() +
                                                    "' is not declared");
  }
  rcl_interfaces::msg::SetParametersResult result;
  DeclaredParameter& declared = found->second;
  const ParameterType declared_type = static_cast<ParameterType>(declared.descriptor.type);
  // Read-only bars changes after declaration; a launch value can still apply through
  // declare_parameter.
  if (declared.descriptor.read_only) {
    result.reason = "parameter '" + parameter.get_name() + "' cannot be set: it is read-only";
  } else if (!declared.descriptor.dynamic_typing && declared_type != PARAMETER_NOT_SET &&
             parameter.get_type() != declared_type) {
    result.reason = WrongType(parameter.get_name(), declared_type, parameter.get_type());
  } else {
    result.reason = RangeViolation(parameter.get_parameter_value(), declared.descriptor);
  }
  result.successful = result.reason.empty();
  if (result.successful) declared.value = parameter.get_parameter_value();
  return result;
}

std::map<std::string, std::vector<std::string>> Node::get_topic_names_and_types() const {
  return node_base_->GetTransport()->GetTopicNamesAndTypes();
}

std::map<std::string, std::vector<std::string>> Node::get_service_names_and_types() const {
  return node_base_->GetTransport()->GetServiceNamesAndTypes();
}

// The name goes through expansion and the node's remap rules first, so the count is for the topic
// that a publisher of this node would use. A malformed name throws.
std::size_t Node::count_publishers(const std::string& topic_name) const {
  return node_base_->GetTransport()->CountPublishers(
      node_base_->resolve_topic_or_service_name(topic_name, false));
}

std::size_t Node::count_subscribers(const std::string& topic_name) const {
  return node_base_->GetTransport()->CountSubscribers(
      node_base_->resolve_topic_or_service_name(topic_name, false));
}

// Options without a context of their own fall back to the global default one, the same that the
// signal watcher shuts down.
Context::SharedPtr NodeOptions::context() const {
  return context_ ? context_ : contexts::get_global_default_context();
}

}  // namespace rclcpp
