// A node of the test's own, spinning on a thread of its own, that records what arrives on the
// topics it is asked to capture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace test_support {

// The messages of one topic, in order of arrival.
template <typename MessageT>
class Captured {
 public:
  std::vector<MessageT> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }
  // Waits at most `timeout` until `count` messages have arrived.
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }
  void Add(const MessageT& message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
    }
    arrived_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<MessageT> messages_;
};

class CaptureNode {
 public:
  CaptureNode();
  // Stops spinning, then releases the node.
  ~CaptureNode();
  CaptureNode(const CaptureNode&) = delete;
  CaptureNode& operator=(const CaptureNode&) = delete;

  template <typename MessageT>
  std::shared_ptr<Captured<MessageT>> Capture(const std::string& topic, std::size_t depth = 1000) {
    auto captured = std::make_shared<Captured<MessageT>>();
    std::lock_guard<std::mutex> lock(mutex_);
    subscriptions_.push_back(node_->create_subscription<MessageT>(
        topic, depth, [captured](const MessageT& message) { captured->Add(message); }));
    return captured;
  }

  rclcpp::Node& Node() { return *node_; }

 private:
  std::mutex mutex_;
  std::shared_ptr<rclcpp::Node> node_;
  std::vector<std::shared_ptr<rclcpp::SubscriptionBase>> subscriptions_;
  std::shared_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::thread spinner_;
};

}  // namespace test_support
