// How executors find and run work: entities (subscriptions, services, clients, timers) that
// an executor polls under its lock, and the wake-up path from a queue to that executor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ros2_compat {

using SteadyTime = std::chrono::steady_clock::time_point;

// The condition one executor's threads wait on. Notifying takes no lock unless a thread
// sleeps, so an arrival costs its thread an atomic increment while the executor is busy or
// watching: a thread that runs out of work soon after the last arrived watches for more a
// short while before it sleeps.
class ExecutorSignal {
 public:
  // Another unit of work may be ready: wakes one waiting thread.
  void Notify();
  // Wakes every waiting thread (cancel, shutdown).
  void NotifyAll();

  std::mutex& Mutex() { return mutex_; }
  // What a thread reads before it looks for work, to wait on if it finds none.
  uint64_t Epoch() const { return epoch_.load(); }
  // Waits, with the lock held, until notified after `seen` was read or until `deadline`.
  void Wait(std::unique_lock<std::mutex>& lock, SteadyTime deadline, uint64_t seen);

 private:
  // Raises the epoch; true when a thread may sleep, which can then be woken.
  bool Bump();
  // Watches the epoch without the lock, unless another thread does or work came late last
  // time; true when it moved or `deadline` passed.
  bool Watch(std::unique_lock<std::mutex>& lock, SteadyTime deadline, uint64_t seen);

  std::mutex mutex_;
  std::condition_variable condition_;
  std::atomic<uint64_t> epoch_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> watched_{false};
  std::atomic<bool> work_comes_soon_{true};  // the last wait ended within the watch
};

// Points at the executor that serves a callback group, if any; shared by the group and its
// entities' queues.
class Waker {
 public:
  void Attach(std::shared_ptr<ExecutorSignal> signal);
  void Detach();
  void Notify() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ExecutorSignal> signal_;
};

// One entity an executor runs callbacks of. Both calls come with the executor's lock held and
// must not block.
class Executable {
 public:
  virtual ~Executable() = default;
  // Whether a unit of work is waiting. An entity that becomes ready at a known time (a timer)
  // lowers `wake_at` to it.
  virtual bool IsReady(SteadyTime now, SteadyTime& wake_at) = 0;
  // Takes one unit of work; empty when there is none. The executor keeps the entity alive
  // while the returned work runs.
  virtual std::function<void()> Take(SteadyTime now) = 0;
};

// A keep-last queue of what arrived for an entity: full, the oldest goes. Depth 0 keeps all.
template <typename ItemT>
class KeepLastQueue {
 public:
  KeepLastQueue(std::size_t depth, std::shared_ptr<Waker> waker)
      : depth_(depth), waker_(std::move(waker)) {}

  void Push(ItemT item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (depth_ != 0 && items_.size() >= depth_) items_.pop_front();
      items_.push_back(std::move(item));
    }
    waker_->Notify();
  }

  bool TryPop(ItemT& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    return true;
  }

  bool Empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ItemT> items_;
  const std::size_t depth_;
  const std::shared_ptr<Waker> waker_;
};

}  // namespace ros2_compat
