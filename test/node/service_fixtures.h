// The driver node spun on 8 threads as the program spins it, with a client node beside it, for
// the tests of its services, topics and tool servo.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service_clients.h"
#include "support/capture_node.h"
#include "support/fake_devices.h"
#include "support/log_capture.h"
#include "support/node_sandbox.h"
#include "support/ros_session.h"
#include "vardek_machine/ros_centre/force_config.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_protocol/srv/arm_single_force_pos_ctrl_paras.hpp"
#include "vardek_protocol/srv/one_objective_joint.hpp"

namespace node_test {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::ros_centre::RosCommunication;
using test_support::FakeMachine;

// The node with the handlers and members that the service tests reach.
class ServiceNode : public RosCommunication {
 public:
  using RosCommunication::ArmConfigSetServiceCall;
  using RosCommunication::ArmForceConfigServiceCall;
  using RosCommunication::CtrlToolServiceCall;
  using RosCommunication::DumpForceP2PRequest;
  using RosCommunication::ForceConfig;
  using RosCommunication::ForceP2PServiceCall;
  using RosCommunication::GetToolCurStatus;
  using RosCommunication::GetToolStatus;
  using RosCommunication::MotorAngle;
  using RosCommunication::MotorAngleReach;
  using RosCommunication::MotorCtrlServiceCall;
  using RosCommunication::MotorSpeed;
  using RosCommunication::MoveJServiceCall;
  using RosCommunication::param_;
  using RosCommunication::RosCommunication;
  using RosCommunication::tool_status_queue_;
  using RosCommunication::ToolStatus;
  using RosCommunication::WaitToolsReachAngle;

  std::shared_ptr<ForceConfig> StoredForceConfig() { return std::atomic_load(&force_config_); }
};

inline const std::vector<double> kJointTarget = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
inline constexpr const char* kCartesianParas =
    "cat_stiff: [1, 2, 3, 4, 5, 6]\ncat_force: [0, 0, 5, 0, 0, 0]\n";

vardek_protocol::srv::OneObjectiveJoint::Request JointMoveRequest(
    std::vector<double> datas = kJointTarget, double vel = 0.5);
vardek_protocol::srv::ArmSingleForcePosCtrlParas::Request ForceMoveRequest(
    int mode = 1, const std::string& paras = kCartesianParas);

struct NodeOptions {
  std::vector<std::string> arguments;  // behind the sandbox's node arguments
  bool use_sim = true;
  bool simulated_arm = false;  // the node's own simulated arm in place of the fake machine
  bool spin = true;
};

class ServiceTest : public ::testing::Test {
 protected:
  ~ServiceTest() override;

  // Starts ROS and initialises the node; false when Init fails.
  bool Start(const NodeOptions& options = {});
  // The fake machine that the node drives (type 0 with use_sim, type 1 without).
  std::shared_ptr<FakeMachine> Machine() const;

  template <typename ServiceT>
  std::shared_future<std::shared_ptr<typename ServiceT::Response>> Send(
      const std::string& name, const typename ServiceT::Request& request) {
    return clients_.Send<ServiceT>(capture_->Node(), name, request);
  }
  // The response, or none when it does not come within the time-out.
  template <typename ServiceT>
  std::shared_ptr<typename ServiceT::Response> Call(const std::string& name,
                                                    const typename ServiceT::Request& request) {
    return clients_.Call<ServiceT>(capture_->Node(), name, request);
  }

  static constexpr std::chrono::seconds kServiceTimeout = ServiceClients::kTimeout;

  test_support::NodeSandbox sandbox_;
  test_support::FakeDevices devices_;
  test_support::LogCapture log_;
  std::optional<test_support::RosSession> ros_;
  std::optional<test_support::CaptureNode> capture_;
  ServiceClients clients_;
  std::shared_ptr<ServiceNode> node_;

 private:
  void StopSpinning();

  bool use_sim_ = true;
  std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> executor_;
  std::thread spinner_;
};

}  // namespace node_test
