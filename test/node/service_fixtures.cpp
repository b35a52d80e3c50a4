/*
 * Builds the default move requests and runs the node for the service tests. Start brings up the
 * ROS session, the capture node and the driver node in that order, then spins the driver node on a
 * thread of its own; the destructor undoes this in reverse, after spinning has ended.
 */
#include "service_fixtures.h"

#include <atomic>

namespace node_test {

vardek_protocol::srv::OneObjectiveJoint::Request JointMoveRequest(std::vector<double> datas,
                                                                  double vel) {
  vardek_protocol::srv::OneObjectiveJoint::Request request;
  request.datas = std::move(datas);
  request.vel = vel;
  request.acc = 0.25;
  request.size = 6;
  return request;
}

vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request ForceMoveRequest(
    int mode, const std::string& paras) {
  vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request request;
  request.mode = mode;
  request.dir = 2;
  request.force = 5.5F;
  request.threshold = 0.75F;
  request.paras = paras;
  return request;
}

// The order matters: no callback may run while the node goes, and the clients go before the
// capture node they were created on. After a failed Init there is no spinner, and StopSpinning
// returns at once.
ServiceTest::~ServiceTest() {
  StopSpinning();
  clients_.Clear();
  node_.reset();
  capture_.reset();
  ros_.reset();
}

bool ServiceTest::Start(const NodeOptions& options) {
  use_sim_ = options.use_sim;
  ros_.emplace(sandbox_.NodeArguments(options.arguments));
  capture_.emplace();
  orvis::arm_control::ros_centre::DeviceFactory factory = devices_.Factory();
  if (options.simulated_arm) {
    // Replaces the machine alone; the force sensor stays the fake one.
    factory.make_machine = orvis::arm_control::ros_centre::DefaultDeviceFactory().make_machine;
  }
  node_ = std::make_shared<ServiceNode>(factory);
  if (!node_->Init(sandbox_.ConfigDir().string(), options.use_sim)) return false;
  if (options.spin) {
    executor_ = std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
        rclcpp::ExecutorOptions(), 8, true);
    executor_->add_node(node_);
    spinner_ = std::thread([executor = executor_] { executor->spin(); });
  }
  return true;
}

std::shared_ptr<FakeMachine> ServiceTest::Machine() const {
  return devices_.Machine(use_sim_ ? 0 : 1);
}

void ServiceTest::StopSpinning() {
  if (!spinner_.joinable()) return;
  // A cancel that comes before spin() started would be lost: repeat it until spinning ends.
  std::atomic<bool> ended{false};
  // Joining on a second thread leaves this one free to repeat the cancel; `ended` is set once the
  // spinner is really gone.
  std::thread joiner([&] {
    spinner_.join();
    ended = true;
  });
  while (!ended) {
    executor_->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  joiner.join();
}

}  // namespace node_test
