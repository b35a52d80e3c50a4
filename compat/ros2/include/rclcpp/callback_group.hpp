// A set of entities whose callbacks an executor runs under one concurrency rule.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ros2_compat/executable.hpp"

namespace rclcpp {

enum class CallbackGroupType { MutuallyExclusive, Reentrant };

class CallbackGroup {
 public:
  using SharedPtr = std::shared_ptr<CallbackGroup>;
  using WeakPtr = std::weak_ptr<CallbackGroup>;

  explicit CallbackGroup(CallbackGroupType group_type,
                         bool automatically_add_to_executor_with_node = true);

  CallbackGroupType type() const { return type_; }
  bool automatically_add_to_executor_with_node() const { return automatically_add_; }
  // False while a callback of a mutually exclusive group runs.
  std::atomic_bool& can_be_taken_from() { return can_be_taken_from_; }
  std::atomic_bool& get_associated_with_executor_atomic() { return associated_; }

  // The stand-in's own: registration of entities and the executor wake-up.
  void AddEntity(std::weak_ptr<ros2_compat::Executable> entity);
  // Calls `visit` for every live entity until it returns true; expired entities are dropped.
  // Each call starts after the entity that ended the previous one, so that an entity that is
  // always ready cannot starve the others.
  bool ForEachEntity(
      const std::function<bool(const std::shared_ptr<ros2_compat::Executable>&)>& visit);
  const std::shared_ptr<ros2_compat::Waker>& GetWaker() const { return waker_; }

 private:
  const CallbackGroupType type_;
  const bool automatically_add_;
  std::atomic_bool can_be_taken_from_{true};
  std::atomic_bool associated_{false};
  std::mutex mutex_;
  std::vector<std::weak_ptr<ros2_compat::Executable>> entities_;
  std::size_t start_ = 0;
  const std::shared_ptr<ros2_compat::Waker> waker_ = std::make_shared<ros2_compat::Waker>();
};

}  // namespace rclcpp
