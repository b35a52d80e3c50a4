// A node's identity, context and callback groups: what executors work with.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"

namespace ros2_compat {
class ExecutorSignal;
class Transport;
struct NodeNames;
}  // namespace ros2_compat

namespace rclcpp::node_interfaces {

class NodeBaseInterface {
 public:
  using SharedPtr = std::shared_ptr<NodeBaseInterface>;
  using WeakPtr = std::weak_ptr<NodeBaseInterface>;

  // `names` carries the node's name, namespace and remap rules, already resolved.
  NodeBaseInterface(Context::SharedPtr context,
                    std::shared_ptr<const ros2_compat::NodeNames> names);

  const char* get_name() const;
  const char* get_namespace() const;
  const char* get_fully_qualified_name() const;
  Context::SharedPtr get_context() { return context_; }

  CallbackGroup::SharedPtr create_callback_group(
      CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true);
  CallbackGroup::SharedPtr get_default_callback_group() { return default_group_; }
  bool callback_group_in_node(const CallbackGroup::SharedPtr& group);
  std::atomic_bool& get_associated_with_executor_atomic() { return associated_; }

  // A topic or service name expanded for this node and remapped.
  std::string resolve_topic_or_service_name(const std::string& name, bool is_service) const;

  // The stand-in's own: the group an entity is served in, the transport of the node's
  // context, and the executor attachment.
  // The node's default group when `group` is null; throws when `group` is another node's.
  CallbackGroup::SharedPtr GroupOrDefault(const CallbackGroup::SharedPtr& group);
  // Calls `visit` for each live group served together with the node until it returns true.
  bool ForEachAutomaticCallbackGroup(
      const std::function<bool(const CallbackGroup::SharedPtr&)>& visit);
  void AttachExecutor(std::shared_ptr<ros2_compat::ExecutorSignal> signal);
  void DetachExecutor();
  const std::shared_ptr<ros2_compat::Transport>& GetTransport() const { return transport_; }

 private:
  const Context::SharedPtr context_;
  const std::shared_ptr<const ros2_compat::NodeNames> names_;
  const std::shared_ptr<ros2_compat::Transport> transport_;
  const CallbackGroup::SharedPtr default_group_;
  std::atomic_bool associated_{false};
  std::mutex mutex_;
  std::vector<CallbackGroup::WeakPtr> groups_;
  std::shared_ptr<ros2_compat::ExecutorSignal> executor_;
};

}  // namespace rclcpp::node_interfaces
