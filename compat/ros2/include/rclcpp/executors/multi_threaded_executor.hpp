// Runs callbacks on several threads at once, within the rules of their callback groups.
#pragma once

#include <chrono>
#include <cstddef>

#include "rclcpp/executor.hpp"

namespace rclcpp::executors {

class MultiThreadedExecutor : public Executor {
 public:
  using SharedPtr = std::shared_ptr<MultiThreadedExecutor>;

  // 0 threads means one per processor core. `timeout` bounds each wait for work of a thread;
  // negative waits without limit.
  explicit MultiThreadedExecutor(const ExecutorOptions& options = ExecutorOptions(),
                                 std::size_t number_of_threads = 0,
                                 bool yield_before_execute = false,
                                 std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  void spin() override;
  std::size_t get_number_of_threads() const { return number_of_threads_; }

 private:
  std::size_t number_of_threads_;
  std::chrono::nanoseconds timeout_;
};

}  // namespace rclcpp::executors
