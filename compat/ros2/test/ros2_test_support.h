// Helpers of the stand-in's tests: an initialised library for a test's scope, an executor
// spinning on a thread of its own, and bounded waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace ros2_test {

// rclcpp::init with the given ROS arguments (after a program name), shut down at scope end.
class Session {
 public:
  explicit Session(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "test");
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    rclcpp::init(static_cast<int>(argv.size()), argv.data(), rclcpp::InitOptions(),
                 rclcpp::SignalHandlerOptions::None);
  }
  ~Session() { rclcpp::shutdown(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// Spins `executor` on a thread until destroyed.
class BackgroundSpin {
 public:
  explicit BackgroundSpin(std::shared_ptr<rclcpp::Executor> executor)
      : executor_(std::move(executor)), thread_([this] {
          executor_->spin();
          done_ = true;
        }) {}
  ~BackgroundSpin() {
    while (!done_) {  // a cancel before spin() started would be lost
      executor_->cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }

 private:
  std::shared_ptr<rclcpp::Executor> executor_;
  std::atomic_bool done_{false};
  std::thread thread_;
};

// Polls `condition` every millisecond until it holds or `timeout` passes.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ros2_test
