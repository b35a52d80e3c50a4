#include "ros2_compat/executable.hpp"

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

void ExecutorSignal::Wait(std::unique_lock<std::mutex>& lock, SteadyTime deadline, uint64_t seen) {
  sleepers_.fetch_add(1);
  condition_.wait_until(lock, deadline, [&] { return epoch_.load() != seen; });
  sleepers_.fetch_sub(1);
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
