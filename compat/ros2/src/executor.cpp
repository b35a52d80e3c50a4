/*
 * Finds ready work in the callback groups of added nodes, and in groups added one by one, and runs
 * it. spin, spin_once and SpinUntil go through RunOnce, which scans the groups under the signal's
 * mutex, claims one callable with TakeFrom, lets go of the lock and calls Execute; spin_some first
 * lists what is ready and then works through that list. The node and group lists and the
 * round-robin position are used under that mutex, while callbacks run without it. A SpinningScope
 * admits one spin call at a time, and cancel clears the flag that the scope has set.
 */
#include "rclcpp/executor.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "context_access.h"
#include "rclcpp/executors.hpp"

namespace rclcpp {
namespace {

using ros2_compat::SteadyTime;

// A negative timeout means no deadline. Zero gives the present moment, with which RunOnce scans
// once and returns without waiting.
SteadyTime DeadlineAfter(std::chrono::nanoseconds timeout) {
  if (timeout < std::chrono::nanoseconds::zero()) return SteadyTime::max();
  return std::chrono::steady_clock::now() + timeout;
}

// Removes `item` from `list`; throws with `missing` when it is not there.
template <typename T>
void Erase(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& item,
           const char* missing) {
  // An expired entry locks to null, so it does not match a live item; PruneExpired drops it at the
  // next scan.
  auto found =
      std::find_if(list.begin(), list.end(), [&](const auto& weak) { return weak.lock() == item; });
  if (found == list.end()) throw std::runtime_error(missing);
  list.erase(found);
}

template <typename T>
void PruneExpired(std::vector<std::weak_ptr<T>>& list) {
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }),
             list.end());
}

}  // namespace

// The exchange tests and claims the flag in one step, so of two threads that start together one
// gets through. When this throws, the destructor does not run, and the flag of the call already
// spinning stays set.
Executor::SpinningScope::SpinningScope(std::atomic_bool& spinning) : spinning_(spinning) {
  if (spinning_.exchange(true)) throw std::runtime_error("spin() called while already spinning");
}

Executor::SpinningScope::~SpinningScope() { spinning_ = false; }

Executor::Executor(const ExecutorOptions& options)
    : context_(options.context), signal_(std::make_shared<ros2_compat::ExecutorSignal>()) {
  ros2_compat::ContextAccess::AddExecutor(*context_, signal_);
}

// Nodes and groups that outlive the executor are let go as in the remove functions, so that
// another executor can take them.
Executor::~Executor() {
  std::lock_guard<std::mutex> lock(signal_->Mutex());
  for (const auto& weak : nodes_) {
    if (auto node = weak.lock()) {
      node->DetachExecutor();
      node->get_associated_with_executor_atomic() = false;
    }
  }
  for (const auto& weak : groups_) {
    if (auto group = weak.lock()) {
      group->GetWaker()->Detach();
      group->get_associated_with_executor_atomic() = false;
    }
  }
}

void Executor::add_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify) {
  {
    std::lock_guard<std::mutex> lock(signal_->Mutex());
    // The exchange comes before the other changes, so a node that already belongs to an executor,
    // this one or another, is refused with its signal and the list untouched.
    if (node_ptr->get_associated_with_executor_atomic().exchange(true)) {
      throw std::runtime_error(std::string("Node '") + node_ptr->get_fully_qualified_name() +
                               "' has already been added to an executor.");
    }
    node_ptr->AttachExecutor(signal_);
    nodes_.push_back(node_ptr);
  }
  // Waiting threads have scanned without this node; the raised epoch makes them scan again. This
  // comes after the block because notifying may lock the same mutex, which a thread cannot lock
  // twice.
  if (notify) signal_->NotifyAll();
}

void Executor::add_node(std::shared_ptr<Node> node_ptr, bool notify) {
  add_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::remove_node(node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify) {
  {
    std::lock_guard<std::mutex> lock(signal_->Mutex());
    // Throws before the node is touched, so a node served by another executor keeps its signal and
    // its flag.
    Erase(nodes_, node_ptr, "Node needs to be associated with this executor.");
    node_ptr->DetachExecutor();
    node_ptr->get_associated_with_executor_atomic() = false;
  }
  if (notify) signal_->NotifyAll();
}

void Executor::remove_node(std::shared_ptr<Node> node_ptr, bool notify) {
  remove_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::add_callback_group(CallbackGroup::SharedPtr group_ptr,
                                  node_interfaces::NodeBaseInterface::SharedPtr node_ptr,
                                  bool notify) {
  if (!node_ptr->callback_group_in_node(group_ptr)) {
    throw std::runtime_error("The callback group does not belong to the node.");
  }
  {
    std::lock_guard<std::mutex> lock(signal_->Mutex());
    if (group_ptr->get_associated_with_executor_atomic().exchange(true)) {
      throw std::runtime_error("Callback group has already been added to an executor.");
    }
    group_ptr->GetWaker()->Attach(signal_);
    groups_.push_back(group_ptr);
  }
  if (notify) signal_->NotifyAll();
}

void Executor::remove_callback_group(CallbackGroup::SharedPtr group_ptr, bool notify) {
  {
    std::lock_guard<std::mutex> lock(signal_->Mutex());
    Erase(groups_, group_ptr, "Callback group needs to be associated with this executor.");
    group_ptr->GetWaker()->Detach();
    group_ptr->get_associated_with_executor_atomic() = false;
  }
  if (notify) signal_->NotifyAll();
}

void Executor::cancel() {
  // The flag falls before the epoch rises, and RunOnce reads the epoch before the flag. A thread
  // that still saw the old flag thus holds an old epoch, and its Wait returns instead of sleeping
  // through the cancel.
  spinning_ = false;
  signal_->NotifyAll();
}

// Called with the signal's mutex held. Gathers the live groups into served_, visits them until
// `visit` returns true, and tells whether one did.
bool Executor::ForEachServedGroup(
    const std::function<bool(const CallbackGroup::SharedPtr&)>& visit) {
  PruneExpired(nodes_);
  PruneExpired(groups_);
  served_.clear();
  for (const auto& weak : nodes_) {
    if (auto node = weak.lock()) {
      node->ForEachAutomaticCallbackGroup([this](const CallbackGroup::SharedPtr& group) {
        served_.push_back(group);
        return false;
      });
    }
  }
  for (const auto& weak : groups_) {
    if (auto group = weak.lock()) served_.push_back(std::move(group));
  }
  const std::size_t count = served_.size();
  bool found = false;
  for (std::size_t k = 0; k < count && !found; ++k) {
    // Starts behind the group served last, so a busy group cannot starve the others. With three
    // groups and next_group_ at 2 the order is 2, 0, 1; if group 0 is taken from, next_group_
    // becomes 1. Without groups the loop does not run, so there is no division by zero.
    const std::size_t index = (next_group_ + k) % count;
    if (visit(served_[index])) {
      next_group_ = index + 1;
      found = true;
    }
  }
  // Otherwise the shared pointers would keep the groups alive between scans.
  served_.clear();
  return found;
}

bool Executor::TakeFrom(const CallbackGroup::SharedPtr& group,
                        const std::shared_ptr<ros2_compat::Executable>& entity, SteadyTime now,
                        Work& work) {
  // Called with the signal's mutex held, so two threads cannot both find the flag up and claim the
  // same mutually exclusive group.
  if (!group->can_be_taken_from()) return false;
  std::function<void()> run = entity->Take(now);
  // An entity seen as ready may have nothing left, as spin_some takes from a list made earlier.
  // The group's flag then stays up.
  if (!run) return false;
  if (group->type() == CallbackGroupType::MutuallyExclusive) group->can_be_taken_from() = false;
  work = Work{entity, group, std::move(run)};
  return true;
}

// No thread needs waking afterwards: each arrival wakes a thread of its own, and the thread
// that ran this callback looks for work again before it waits.
void Executor::Execute(Work& work) {
  if (yield_before_execute_) std::this_thread::yield();
  struct Release {
    Work& work;
    ~Release() {
      if (work.group->type() == CallbackGroupType::MutuallyExclusive) {
        work.group->can_be_taken_from() = true;
      }
    }
  } release{work};
  // If the callback throws, `release` still raises the group's flag; without that a mutually
  // exclusive group would never be served again.
  work.run();
}

bool Executor::RunOnce(std::chrono::nanoseconds timeout) {
  const SteadyTime deadline = DeadlineAfter(timeout);
  Work work;
  {
    std::unique_lock<std::mutex> lock(signal_->Mutex());
    for (;;) {
      // Read before the scan: work that arrives during it raises the epoch, so Wait sees a
      // different value and returns, and the loop scans again.
      const uint64_t seen = signal_->Epoch();
      if (!KeepSpinning()) return false;
      Scan scan{std::chrono::steady_clock::now(), deadline, nullptr, work};
      // Each visitor holds two pointers, which std::function keeps without allocating.
      const bool found = ForEachServedGroup([this, &scan](const CallbackGroup::SharedPtr& group) {
        if (!group->can_be_taken_from()) return false;
        scan.group = &group;
        return group->ForEachEntity(
            [this, &scan](const std::shared_ptr<ros2_compat::Executable>& entity) {
              return entity->IsReady(scan.now, scan.wake_at) &&
                     TakeFrom(*scan.group, entity, scan.now, scan.work);
            });
      });
      if (found) break;
      // Tested after the scan, so a zero timeout still gets one try at finding work.
      if (scan.now >= deadline) return false;
      signal_->Wait(lock, scan.wake_at, seen);
    }
  }
  Execute(work);
  return true;
}

void Executor::spin_once(std::chrono::nanoseconds timeout) {
  SpinningScope scope(spinning_);
  RunOnce(timeout);
}

void Executor::spin_some(std::chrono::nanoseconds max_duration) {
  SpinningScope scope(spinning_);
  const SteadyTime start = std::chrono::steady_clock::now();
  using Ready = std::pair<CallbackGroup::SharedPtr, std::shared_ptr<ros2_compat::Executable>>;
  // Each entry gets one turn at most, and work that arrives meanwhile is left for a later call, so
  // callbacks that produce new work cannot prolong this one. The shared pointers keep group and
  // entity alive while the lock is released.
  std::vector<Ready> ready;
  {
    std::lock_guard<std::mutex> lock(signal_->Mutex());
    const SteadyTime now = std::chrono::steady_clock::now();
    SteadyTime wake_at = SteadyTime::max();
    ForEachServedGroup([&](const CallbackGroup::SharedPtr& group) {
      group->ForEachEntity([&](const std::shared_ptr<ros2_compat::Executable>& entity) {
        if (entity->IsReady(now, wake_at)) ready.emplace_back(group, entity);
        return false;
      });
      return false;
    });
  }
  for (const auto& [group, entity] : ready) {
    if (!KeepSpinning()) return;
    // Zero or less sets no limit. The time is checked between callbacks, so a long one can overrun
    // it.
    if (max_duration > std::chrono::nanoseconds::zero() &&
        std::chrono::steady_clock::now() - start > max_duration) {
      return;
    }
    Work work;
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(signal_->Mutex());
      taken = TakeFrom(group, entity, std::chrono::steady_clock::now(), work);
    }
    if (taken) Execute(work);
  }
}

FutureReturnCode Executor::SpinUntil(const std::function<bool()>& done,
                                     std::chrono::nanoseconds timeout) {
  // Tested before the scope is entered, so a condition already met gives SUCCESS even while this
  // executor is spinning, where the scope would throw.
  if (done()) return FutureReturnCode::SUCCESS;
  SpinningScope scope(spinning_);
  const SteadyTime deadline = DeadlineAfter(timeout);
  // A future may also be completed by a thread that is no callback of this executor: look
  // at it again at least this often.
  constexpr std::chrono::milliseconds kRecheck(10);
  while (KeepSpinning()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    RunOnce(std::min<std::chrono::nanoseconds>(
        kRecheck, std::chrono::duration_cast<std::chrono::nanoseconds>(left)));
    if (done()) return FutureReturnCode::SUCCESS;
    if (std::chrono::steady_clock::now() >= deadline) return FutureReturnCode::TIMEOUT;
  }
  return FutureReturnCode::INTERRUPTED;
}

std::string to_string(const FutureReturnCode& future_return_code) {
  switch (future_return_code) {
    case FutureReturnCode::SUCCESS:
      return "SUCCESS (0)";
    case FutureReturnCode::INTERRUPTED:
      return "INTERRUPTED (1)";
    case FutureReturnCode::TIMEOUT:
      return "TIMEOUT (2)";
  }
  return "UNKNOWN";
}

namespace executors {

SingleThreadedExecutor::SingleThreadedExecutor(const ExecutorOptions& options)
    : Executor(options) {}

void SingleThreadedExecutor::spin() {
  SpinningScope scope(spinning_);
  while (KeepSpinning()) RunOnce(std::chrono::nanoseconds(-1));
}

// Zero threads means as many as the hardware offers; hardware_concurrency may itself return 0 when
// it does not know, hence the lower bound of 1.
MultiThreadedExecutor::MultiThreadedExecutor(const ExecutorOptions& options,
                                             std::size_t number_of_threads,
                                             bool yield_before_execute,
                                             std::chrono::nanoseconds timeout)
    : Executor(options),
      number_of_threads_(number_of_threads != 0
                             ? number_of_threads
                             : std::max(1u, std::thread::hardware_concurrency())),
      timeout_(timeout) {
  SetYieldBeforeExecute(yield_before_execute);
}

void MultiThreadedExecutor::spin() {
  SpinningScope scope(spinning_);
  std::mutex failure_mutex;
  std::exception_ptr failure;
  // An exception that left a std::thread would terminate the process. The first one is kept
  // instead, cancel stops the other threads, and it is rethrown once all are joined.
  auto run = [&] {
    try {
      while (KeepSpinning()) RunOnce(timeout_);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      cancel();
    }
  };
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread works too: with number_of_threads_ at 4, three
  // threads are started.
  for (std::size_t i = 1; i < number_of_threads_; ++i) threads.emplace_back(run);
  run();
  for (auto& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace executors

namespace {

// Runs `body` on a single-threaded executor that serves `node` for the time of the call.
void OnOwnExecutor(const node_interfaces::NodeBaseInterface::SharedPtr& node,
                   const std::function<void(Executor&)>& body) {
  executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  body(executor);
  // Skipped when `body` throws; the executor's destructor then releases the node.
  executor.remove_node(node);
}

}  // namespace

void spin(node_interfaces::NodeBaseInterface::SharedPtr node_ptr) {
  OnOwnExecutor(node_ptr, [](Executor& executor) { executor.spin(); });
}

void spin(Node::SharedPtr node_ptr) { spin(node_ptr->get_node_base_interface()); }

void spin_some(node_interfaces::NodeBaseInterface::SharedPtr node_ptr) {
  OnOwnExecutor(node_ptr, [](Executor& executor) { executor.spin_some(); });
}

void spin_some(Node::SharedPtr node_ptr) { spin_some(node_ptr->get_node_base_interface()); }

}  // namespace rclcpp
