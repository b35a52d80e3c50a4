#include <stdexcept>

#include "context_access.h"
#include "names.h"
#include "node_names.h"
#include "rclcpp/node_interfaces/node_base_interface.hpp"

namespace ros2_compat {
namespace {

const std::string* FindNodeRule(const std::vector<RemapRule>& rules, const std::string& node,
                                const char* key) {
  for (const RemapRule& rule : rules) {
    if (rule.from == key && (rule.node.empty() || rule.node == node)) return &rule.to;
  }
  return nullptr;
}

}  // namespace

std::string NodeNames::Resolve(const std::string& raw, bool is_service) const {
  const std::string expanded = ExpandName(raw, name, namespace_, is_service);
  for (const RemapRule& rule : remaps) {
    if (!rule.node.empty() && rule.node != name) continue;
    if (rule.from == "__node" || rule.from == "__name" || rule.from == "__ns") continue;
    if (ExpandName(rule.from, name, namespace_, is_service) == expanded) {
      return ExpandName(rule.to, name, namespace_, is_service);
    }
  }
  return expanded;
}

std::shared_ptr<const NodeNames> ResolveNodeNames(const std::string& name,
                                                  const std::string& namespace_,
                                                  const RosArguments& local,
                                                  const RosArguments* global) {
  auto names = std::make_shared<NodeNames>();
  names->remaps = local.remaps;
  if (global)
    names->remaps.insert(names->remaps.end(), global->remaps.begin(), global->remaps.end());
  const std::string* new_name = FindNodeRule(names->remaps, name, "__node");
  if (!new_name) new_name = FindNodeRule(names->remaps, name, "__name");
  const std::string* new_namespace = FindNodeRule(names->remaps, name, "__ns");
  names->name = new_name ? *new_name : name;
  ValidateNodeName(name);
  ValidateNodeName(names->name);
  names->namespace_ = NormaliseNamespace(new_namespace ? *new_namespace : namespace_);
  names->fully_qualified_name =
      (names->namespace_ == "/" ? "" : names->namespace_) + "/" + names->name;
  return names;
}

}  // namespace ros2_compat

namespace rclcpp::node_interfaces {

NodeBaseInterface::NodeBaseInterface(Context::SharedPtr context,
                                     std::shared_ptr<const ros2_compat::NodeNames> names)
    : context_(std::move(context)),
      names_(std::move(names)),
      transport_(ros2_compat::ContextAccess::State(*context_)->transport),
      default_group_(std::make_shared<CallbackGroup>(CallbackGroupType::MutuallyExclusive)) {
  groups_.push_back(default_group_);
}

const char* NodeBaseInterface::get_name() const { return names_->name.c_str(); }
const char* NodeBaseInterface::get_namespace() const { return names_->namespace_.c_str(); }
const char* NodeBaseInterface::get_fully_qualified_name() const {
  return names_->fully_qualified_name.c_str();
}

CallbackGroup::SharedPtr NodeBaseInterface::create_callback_group(
    CallbackGroupType group_type, bool automatically_add_to_executor_with_node) {
  auto group = std::make_shared<CallbackGroup>(group_type, automatically_add_to_executor_with_node);
  std::lock_guard<std::mutex> lock(mutex_);
  groups_.push_back(group);
  if (automatically_add_to_executor_with_node && executor_) {
    group->get_associated_with_executor_atomic() = true;
    group->GetWaker()->Attach(executor_);
  }
  return group;
}

bool NodeBaseInterface::callback_group_in_node(const CallbackGroup::SharedPtr& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& weak : groups_) {
    if (weak.lock() == group) return true;
  }
  return false;
}

std::string NodeBaseInterface::resolve_topic_or_service_name(const std::string& name,
                                                             bool is_service) const {
  return names_->Resolve(name, is_service);
}

bool NodeBaseInterface::ForEachAutomaticCallbackGroup(
    const std::function<bool(const CallbackGroup::SharedPtr&)>& visit) {
  std::vector<CallbackGroup::SharedPtr> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    live.reserve(groups_.size());
    for (const auto& weak : groups_) {
      auto group = weak.lock();
      if (group && group->automatically_add_to_executor_with_node())
        live.push_back(std::move(group));
    }
  }
  for (const auto& group : live) {
    if (visit(group)) return true;
  }
  return false;
}

void NodeBaseInterface::AttachExecutor(std::shared_ptr<ros2_compat::ExecutorSignal> signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  executor_ = signal;
  for (const auto& weak : groups_) {
    auto group = weak.lock();
    if (!group || !group->automatically_add_to_executor_with_node()) continue;
    if (signal && group->get_associated_with_executor_atomic().exchange(true)) {
      throw std::runtime_error("a callback group of the node is already in an executor");
    }
    if (!signal) group->get_associated_with_executor_atomic() = false;
    group->GetWaker()->Attach(signal);
  }
}

void NodeBaseInterface::DetachExecutor() { AttachExecutor(nullptr); }

}  // namespace rclcpp::node_interfaces
