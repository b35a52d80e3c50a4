// A version number of what one transport sees of the graph, and the wait for it to change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ros2_compat {

class GraphSignal {
 public:
  // Something came, went or matched. Safe from any thread, also with a lock of the caller's
  // held.
  void Changed() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++version_;
    }
    changed_.notify_all();
  }

  uint64_t Version() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
  }

  // Waits until the version differs from `version`, `deadline` passes or Shutdown(); false
  // once shut down.
  bool WaitForChange(uint64_t version, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return version_ != version || shut_down_; });
    return !shut_down_;
  }

  // Wakes every waiter for good.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      shut_down_ = true;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t version_ = 0;
  bool shut_down_ = false;
};

}  // namespace ros2_compat
