// Waiting for a condition in tests: checked every few milliseconds up to a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kelmon_test {

// True once `condition` holds, checked every few milliseconds for up to `timeout`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kelmon_test
