/*
 * Keeps weak references to the entities of a group and offers the live ones to a visitor until it
 * accepts one. The next round starts behind the accepted entity, so that a busy one cannot starve
 * the others.
 */
#include "rclcpp/callback_group.hpp"

#include <algorithm>

#include "thread_scratch.h"

namespace rclcpp {

CallbackGroup::CallbackGroup(CallbackGroupType group_type,
                             bool automatically_add_to_executor_with_node)
    : type_(group_type), automatically_add_(automatically_add_to_executor_with_node) {}

void CallbackGroup::AddEntity(std::weak_ptr<ros2_compat::Executable> entity) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entities_.push_back(std::move(entity));
  }
  waker_->Notify();  // a timer may be due before the executor's current wait ends
}

bool CallbackGroup::ForEachEntity(
    const std::function<bool(const std::shared_ptr<ros2_compat::Executable>&)>& visit) {
  ros2_compat::ThreadScratch<std::shared_ptr<ros2_compat::Executable>> live;
  {
    // Strong references are taken under the lock and visited after it is released, so entities
    // stay alive and the visitor may call AddEntity without deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& weak : entities_) {
      if (auto entity = weak.lock()) live->push_back(std::move(entity));
    }
    // The sizes differ only when some reference has expired.
    if (live->size() != entities_.size()) {
      entities_.erase(std::remove_if(entities_.begin(), entities_.end(),
                                     [](const auto& weak) { return weak.expired(); }),
                      entities_.end());
    }
  }
  const std::size_t count = live->size();
  std::size_t start = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With three entities and start_ at 3, the round begins at 0 again.
    start = count == 0 ? 0 : start_ % count;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t index = (start + k) % count;
    if (visit((*live)[index])) {
      std::lock_guard<std::mutex> lock(mutex_);
      start_ = index + 1;
      return true;
    }
  }
  return false;
}

}  // namespace rclcpp
