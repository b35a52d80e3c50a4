#include "ros2_compat/executable.hpp"

#include <algorithm>
#include <thread>

namespace ros2_compat {

// A waiter counts itself a sleeper before it looks at the epoch a last time; the epoch goes up
// before the count is read. Either the waiter sees the new epoch or the notifier sees the
// sleeper, and then takes the lock, which the waiter holds until it waits.
bool ExecutorSignal::Bump() {
  epoch_.fetch_add(1);
  if (sleepers_.load() == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return true;
}

void ExecutorSignal::Notify() {
  if (Bump()) condition_.notify_one();
}

void ExecutorSignal::NotifyAll() {
  if (Bump()) condition_.notify_all();
}

// Work that comes within this long of a thread running out, as the answer to what a callback
// has just sent does, is taken without waking a thread: waking a sleeping thread costs about
// as much as a round trip over loopback.
constexpr std::chrono::microseconds kWatch(200);

// The watcher yields the processor at each look, so it holds back nothing that is ready to
// run. A wait longer than the watch ends watching until a wait is short again, so a node whose
// work comes from timers and rare arrivals burns nothing on it.
bool ExecutorSignal::Watch(std::unique_lock<std::mutex>& lock, SteadyTime deadline, uint64_t seen) {
  if (!work_comes_soon_.load() || watched_.exchange(true)) return false;
  lock.unlock();
  SteadyTime now = std::chrono::steady_clock::now();
  const SteadyTime until = std::min(deadline, now + kWatch);
  bool moved = epoch_.load() != seen;
  while (!moved && now < until) {
    std::this_thread::yield();
    moved = epoch_.load() != seen;
    now = std::chrono::steady_clock::now();
  }
  watched_ = false;
  lock.lock();
  return moved || now >= deadline;
}

void ExecutorSignal::Wait(std::unique_lock<std::mutex>& lock, SteadyTime deadline, uint64_t seen) {
  const SteadyTime start = std::chrono::steady_clock::now();
  if (Watch(lock, deadline, seen)) return;
  sleepers_.fetch_add(1);
  const bool notified =
      condition_.wait_until(lock, deadline, [&] { return epoch_.load() != seen; });
  sleepers_.fetch_sub(1);
  work_comes_soon_ = notified && std::chrono::steady_clock::now() - start <= kWatch;
}

void Waker::Attach(std::shared_ptr<ExecutorSignal> signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  signal_ = std::move(signal);
}

void Waker::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  signal_.reset();
}

void Waker::Notify() const {
  std::shared_ptr<ExecutorSignal> signal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signal = signal_;
  }
  if (signal) signal->Notify();
}

}  // namespace ros2_compat
