// A node: a named participant of the graph that owns parameters and creates entities.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/client.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"
#include "rmw/qos_profiles.h"

namespace rclcpp {

class Node : public std::enable_shared_from_this<Node> {
 public:
  using SharedPtr = std::shared_ptr<Node>;
  using WeakPtr = std::weak_ptr<Node>;

  // Throws exceptions::InvalidNodeNameError or InvalidNamespaceError for bad names, and the
  // argument errors for bad arguments in `options`.
  explicit Node(const std::string& node_name, const NodeOptions& options = NodeOptions());
  Node(const std::string& node_name, const std::string& namespace_,
       const NodeOptions& options = NodeOptions());
  virtual ~Node();

  const char* get_name() const { return node_base_->get_name(); }
  const char* get_namespace() const { return node_base_->get_namespace(); }
  const char* get_fully_qualified_name() const { return node_base_->get_fully_qualified_name(); }
  node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface() { return node_base_; }

  Clock::SharedPtr get_clock() { return clock_; }
  Time now() const { return clock_->now(); }

  CallbackGroup::SharedPtr create_callback_group(
      CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true) {
    return node_base_->create_callback_group(group_type, automatically_add_to_executor_with_node);
  }

  template <typename MessageT, typename AllocatorT = std::allocator<void>>
  std::shared_ptr<Publisher<MessageT, AllocatorT>> create_publisher(
      const std::string& topic_name, const QoS& qos,
      const PublisherOptions& options = PublisherOptions()) {
    (void)options;
    return std::make_shared<Publisher<MessageT, AllocatorT>>(*node_base_, topic_name, qos);
  }

  template <typename MessageT, typename CallbackT, typename AllocatorT = std::allocator<void>>
  std::shared_ptr<Subscription<MessageT, AllocatorT>> create_subscription(
      const std::string& topic_name, const QoS& qos, CallbackT&& callback,
      const SubscriptionOptions& options = SubscriptionOptions()) {
    return CreateEntity<Subscription<MessageT, AllocatorT>>(
        options.callback_group, *node_base_, topic_name, qos,
        detail::AdaptSubscriptionCallback<MessageT>(std::forward<CallbackT>(callback)));
  }

  template <typename ServiceT, typename CallbackT>
  typename Service<ServiceT>::SharedPtr create_service(
      const std::string& service_name, CallbackT&& callback,
      const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
      CallbackGroup::SharedPtr group = nullptr) {
    return CreateEntity<Service<ServiceT>>(
        group, *node_base_, service_name,
        detail::AdaptServiceCallback<ServiceT>(std::forward<CallbackT>(callback)), qos_profile);
  }

  template <typename ServiceT>
  typename Client<ServiceT>::SharedPtr create_client(
      const std::string& service_name,
      const rmw_qos_profile_t& qos_profile = rmw_qos_profile_services_default,
      CallbackGroup::SharedPtr group = nullptr) {
    return CreateEntity<Client<ServiceT>>(group, *node_base_, service_name, qos_profile);
  }

  template <typename DurationRepT = int64_t, typename DurationT = std::milli, typename CallbackT>
  typename WallTimer<CallbackT>::SharedPtr create_wall_timer(
      std::chrono::duration<DurationRepT, DurationT> period, CallbackT callback,
      CallbackGroup::SharedPtr group = nullptr) {
    return CreateEntity<WallTimer<CallbackT>>(
        group, std::chrono::duration_cast<std::chrono::nanoseconds>(period), std::move(callback));
  }

  // Parameters. The value given at launch (command line, parameter file, node options)
  // overrides the default unless `ignore_override`; its type must be the default's.
  const ParameterValue& declare_parameter(
      const std::string& name, const ParameterValue& default_value,
      const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
          rcl_interfaces::msg::ParameterDescriptor(),
      bool ignore_override = false);

  // Returns the value as ParameterValue::get gives it: an int64_t for any integer type,
  // a double for any floating-point type, a std::string for text.
  template <typename ParameterT>
  auto declare_parameter(const std::string& name, const ParameterT& default_value,
                         const rcl_interfaces::msg::ParameterDescriptor& parameter_descriptor =
                             rcl_interfaces::msg::ParameterDescriptor(),
                         bool ignore_override = false) {
    return declare_parameter(name, ParameterValue(default_value), parameter_descriptor,
                             ignore_override)
        .template get<ParameterT>();
  }

  bool has_parameter(const std::string& name) const;
  // Throws exceptions::ParameterNotDeclaredException.
  Parameter get_parameter(const std::string& name) const;
  // False when the parameter is not declared or has no value.
  bool get_parameter(const std::string& name, Parameter& parameter) const;
  template <typename ParameterT>
  bool get_parameter(const std::string& name, ParameterT& parameter) const {
    Parameter found;
    if (!get_parameter(name, found)) return false;
    parameter = static_cast<ParameterT>(found.get_value<ParameterT>());
    return true;
  }
  // Throws exceptions::ParameterNotDeclaredException; a wrong type or a read-only parameter
  // gives an unsuccessful result.
  rcl_interfaces::msg::SetParametersResult set_parameter(const Parameter& parameter);

  // Graph queries; topic names are expanded and remapped as for this node's entities.
  std::map<std::string, std::vector<std::string>> get_topic_names_and_types() const;
  std::map<std::string, std::vector<std::string>> get_service_names_and_types() const;
  std::size_t count_publishers(const std::string& topic_name) const;
  std::size_t count_subscribers(const std::string& topic_name) const;

 private:
  struct DeclaredParameter {
    ParameterValue value;
    rcl_interfaces::msg::ParameterDescriptor descriptor;
  };

  // Creates an entity served in `group` (or the default group), the group as its last
  // constructor argument.
  template <typename EntityT, typename... Args>
  std::shared_ptr<EntityT> CreateEntity(const CallbackGroup::SharedPtr& group, Args&&... args) {
    CallbackGroup::SharedPtr served_in = node_base_->GroupOrDefault(group);
    auto entity = std::make_shared<EntityT>(std::forward<Args>(args)..., served_in);
    served_in->AddEntity(entity);
    return entity;
  }

  node_interfaces::NodeBaseInterface::SharedPtr node_base_;
  Clock::SharedPtr clock_;
  std::map<std::string, ParameterValue> overrides_;
  mutable std::mutex parameters_mutex_;
  std::map<std::string, DeclaredParameter> parameters_;
};

}  // namespace rclcpp
