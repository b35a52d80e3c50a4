/*
 * Spins the capture node on its own thread from construction until destruction.
 */
#include "capture_node.h"

#include "spin_stopper.h"

namespace test_support {

CaptureNode::CaptureNode()
    : node_(std::make_shared<rclcpp::Node>("capture_node")),
      executor_(std::make_shared<rclcpp::executors::SingleThreadedExecutor>()) {
  executor_->add_node(node_);
  // The thread holds its own shared_ptr, so the executor lives while it spins.
  spinner_ = std::thread([executor = executor_] { executor->spin(); });
}

CaptureNode::~CaptureNode() { StopSpinning(*executor_, spinner_); }

}  // namespace test_support
