#include "capture_node.h"

#include <atomic>

namespace test_support {

CaptureNode::CaptureNode()
    : node_(std::make_shared<rclcpp::Node>("capture_node")),
      executor_(std::make_shared<rclcpp::executors::SingleThreadedExecutor>()) {
  executor_->add_node(node_);
  spinner_ = std::thread([executor = executor_] { executor->spin(); });
}

CaptureNode::~CaptureNode() {
  // A cancel that comes before spin() started would be lost: repeat it until spinning ends.
  std::atomic<bool> ended{false};
  std::thread stopper([&] {
    while (!ended) {
      executor_->cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  spinner_.join();
  ended = true;
  stopper.join();
}

}  // namespace test_support
