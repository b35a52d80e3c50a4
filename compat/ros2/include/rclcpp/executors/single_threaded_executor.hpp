// Runs every callback on the thread that calls spin().
#pragma once

#include "rclcpp/executor.hpp"

namespace rclcpp::executors {

class SingleThreadedExecutor : public Executor {
 public:
  using SharedPtr = std::shared_ptr<SingleThreadedExecutor>;

  explicit SingleThreadedExecutor(const ExecutorOptions& options = ExecutorOptions());
  void spin() override;
};

}  // namespace rclcpp::executors
