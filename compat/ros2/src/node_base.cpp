/*
 * Holds what a node shares with its entities and its executor: context, names, transport and
 * callback groups. groups_ refers to the groups weakly, so an entry may have expired and must be
 * locked before use; only the default group is kept alive here. mutex_ guards groups_ and
 * executor_. Attaching or detaching an executor updates the flag and waker of each live group that
 * is added automatically.
 */
#include <stdexcept>

#include "context_access.h"
#include "node_names.h"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "thread_scratch.h"

namespace rclcpp::node_interfaces {

// transport_ is read through the member context_, since the parameter has been moved from;
// context_ must therefore be declared before transport_ in the class.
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
  // A group made while an executor is attached joins it here, because AttachExecutor only visits
  // the groups present when it is called.
  if (automatically_add_to_executor_with_node && executor_) {
    group->get_associated_with_executor_atomic() = true;
    group->GetWaker()->Attach(executor_);
  }
  return group;
}

bool NodeBaseInterface::callback_group_in_node(const CallbackGroup::SharedPtr& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& weak : groups_) {
    // An expired entry locks to null and would equal a null `group`, so callers must rule out null
    // first, as GroupOrDefault does.
    if (weak.lock() == group) return true;
  }
  return false;
}

CallbackGroup::SharedPtr NodeBaseInterface::GroupOrDefault(const CallbackGroup::SharedPtr& group) {
  if (!group) return default_group_;
  if (!callback_group_in_node(group)) {
    throw std::runtime_error("Cannot create an entity in a callback group of another node.");
  }
  return group;
}

std::string NodeBaseInterface::resolve_topic_or_service_name(const std::string& name,
                                                             bool is_service) const {
  return names_->Resolve(name, is_service);
}

bool NodeBaseInterface::ForEachAutomaticCallbackGroup(
    const std::function<bool(const CallbackGroup::SharedPtr&)>& visit) {
  ros2_compat::ThreadScratch<CallbackGroup::SharedPtr> live;
  {
    // The groups are copied as strong references and visited after unlocking, so `visit` may call
    // methods that take mutex_, and no group dies midway.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& weak : groups_) {
      auto group = weak.lock();
      if (group && group->automatically_add_to_executor_with_node())
        live->push_back(std::move(group));
    }
  }
  for (const auto& group : *live) {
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
    // The exchange claims and tests the flag in one step, so two executors cannot both take the
    // group. A null signal skips the claim and clears the flag instead.
    if (signal && group->get_associated_with_executor_atomic().exchange(true)) {
      throw std::runtime_error("a callback group of the node is already in an executor");
    }
    if (!signal) group->get_associated_with_executor_atomic() = false;
    group->GetWaker()->Attach(signal);
  }
}

void NodeBaseInterface::DetachExecutor() { AttachExecutor(nullptr); }

}  // namespace rclcpp::node_interfaces
