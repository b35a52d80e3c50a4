// Waiting on a condition in the node's and the machine's tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls `condition` every millisecond; false when it still fails after `timeout`.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support
