// Runs the callbacks of nodes' entities: one callback at a time within a mutually exclusive
// group, without busy waiting. Groups and entities created after add_node are served too.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "ros2_compat/executable.hpp"

namespace rclcpp {

struct ExecutorOptions {
  ExecutorOptions() : context(contexts::get_global_default_context()) {}
  Context::SharedPtr context;
};

class Executor {
 public:
  using SharedPtr = std::shared_ptr<Executor>;

  explicit Executor(const ExecutorOptions& options = ExecutorOptions());
  virtual ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs callbacks until the context shuts down or cancel() is called.
  virtual void spin() = 0;

  // A node, or a group, belongs to one executor at a time; adding it twice throws.
  void add_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  void add_node(std::shared_ptr<Node> node_ptr, bool notify = true);
  void remove_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  void remove_node(std::shared_ptr<Node> node_ptr, bool notify = true);
  // A group created with automatically_add_to_executor_with_node false.
  void add_callback_group(CallbackGroup::SharedPtr group_ptr,
                          node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
                          bool notify = true);
  void remove_callback_group(CallbackGroup::SharedPtr group_ptr, bool notify = true);

  // Runs the work that is ready now, each entity's once, within `max_duration` if not zero.
  void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));
  // Waits up to `timeout` (negative: without limit) for one unit of work and runs it.
  void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode spin_until_future_complete(
      const FutureT& future,
      std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1)) {
    return SpinUntil(
        [&future] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  // Ends spin() and its variants on every thread.
  void cancel();

 protected:
  // Sets the spinning flag for a scope; throws when the executor already spins.
  class SpinningScope {
   public:
    explicit SpinningScope(std::atomic_bool& spinning);
    ~SpinningScope();

   private:
    std::atomic_bool& spinning_;
  };

  // Waits up to `timeout` for work and runs one unit; false when nothing ran.
  bool RunOnce(std::chrono::nanoseconds timeout);
  bool KeepSpinning() const { return spinning_ && context_->is_valid(); }
  void SetYieldBeforeExecute(bool yield) { yield_before_execute_ = yield; }

  std::atomic_bool spinning_{false};

 private:
  struct Work {
    std::shared_ptr<ros2_compat::Executable> entity;  // alive while its work runs
    CallbackGroup::SharedPtr group;
    std::function<void()> run;
  };

  // One look for work: when it looks, the earliest time to look again, the group it is in and
  // where the work it takes goes.
  struct Scan {
    ros2_compat::SteadyTime now;
    ros2_compat::SteadyTime wake_at;
    const CallbackGroup::SharedPtr* group;
    Work& work;
  };

  // With the signal's lock held: visits every served group until `visit` returns true,
  // starting after the group that ended the previous visit.
  bool ForEachServedGroup(const std::function<bool(const CallbackGroup::SharedPtr&)>& visit);
  bool TakeFrom(const CallbackGroup::SharedPtr& group,
                const std::shared_ptr<ros2_compat::Executable>& entity, ros2_compat::SteadyTime now,
                Work& work);
  void Execute(Work& work);
  FutureReturnCode SpinUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout);

  const Context::SharedPtr context_;
  const std::shared_ptr<ros2_compat::ExecutorSignal> signal_;
  bool yield_before_execute_ = false;
  // Guarded by the signal's mutex.
  std::vector<node_interfaces::NodeBaseInterface::WeakPtr> nodes_;
  std::vector<CallbackGroup::WeakPtr> groups_;
  std::vector<CallbackGroup::SharedPtr> served_;  // scratch of ForEachServedGroup
  std::size_t next_group_ = 0;
};

}  // namespace rclcpp
