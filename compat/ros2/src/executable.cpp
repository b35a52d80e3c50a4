#include "ros2_compat/executable.hpp"

namespace ros2_compat {

void ExecutorSignal::Notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++epoch_;
  }
  condition_.notify_one();
}

void ExecutorSignal::NotifyAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++epoch_;
  }
  condition_.notify_all();
}

void ExecutorSignal::Wait(std::unique_lock<std::mutex>& lock, SteadyTime deadline) {
  const uint64_t seen = epoch_;
  condition_.wait_until(lock, deadline, [&] { return epoch_ != seen; });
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
