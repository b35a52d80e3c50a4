/*
 * Runs the driver's start-up against a fake force sensor and, where the test wants one, a fake
 * controller. Two tests run the driver as a child process and judge it by exit code, log text and
 * what the fake arm was told. The third calls RunNode in this process, so it can hang a listener
 * on the node's executor and read the published messages. The base fixture writes the identity
 * file and the sensor configuration. The machine configuration must follow before the driver
 * starts, written either by the derived fixture or by the test itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "real_arm_config.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "support/child_process.h"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/fake_force_sensor.h"
#include "support/node_sandbox.h"
#include "support/occurrences.h"
#include "support/real_arm_sandbox.h"
#include "support/temp_dir.h"
#include "vardek_machine/ros_centre/run_node.h"
#include "vardek_machine/ros_centre/tool_protocol.h"
#include "vardek_protocol/msg/tool_status.hpp"

namespace node_test {
namespace {

namespace tp = orvis::arm_control::ros_centre::tool_protocol;
using Bytes = std::vector<uint8_t>;
using orvis::arm_control::ros_centre::NodeHooks;
using orvis::arm_control::ros_centre::RunNode;
using test_support::Occurrences;
using vardek_protocol::msg::ToolStatus;

// An exit status keeps the low 8 bits alone, so -1 reaches the parent as 255.
constexpr int kFailedStart = 255;  // main's -1
// RunDriver waits for this text before it interrupts the child, so it has to match the node's log
// line.
constexpr char kReadyLine[] = "Trajectory visualizer initialized successfully";
// Compared with the published positions by ==, so the values must come through unchanged. Six
// different magnitudes with alternating signs show up a swapped joint or a lost sign.
const std::vector<double> kArmJoints = {0.11, -0.22, 0.33, -0.44, 0.55, -0.66};

// Angle register 0x03E8, then 25, 7, 1500 and 33; the tool type 5.
const Bytes kStatusReply = {0xEA, 0x04, 0x0A, 0x03, 0xE8, 0x00, 0x19,
                            0x00, 0x07, 0x05, 0xDC, 0x00, 0x21};
// Held without its CRC, like the status reply; the RS485 handler appends it through tp::WithCrc.
const Bytes kTypeReply = {0xEA, 0x03, 0x02, 0x00, 0x05};

// The identity file present and both configuration files written; the machine's controller
// address is the test's to choose. The client library's logs go to a temporary directory.
class RealArmNode : public ::testing::Test {
 protected:
  RealArmNode() {
    // Opening the stream creates the file, and the temporary closes it at the end of the
    // statement, so the driver finds it present but empty.
    std::ofstream(sandbox_.RobotIdFile()) << "";
    test_support::WriteStreamingSensorConfig(sandbox_, sensor_.SlavePath(), kRealArmSensorConfig);
  }

  // With `spins` the child is interrupted half a second after its ready line. Without it nothing
  // interrupts the child, so a driver that failed to end by itself would run into the 40 s limit
  // and show as timed_out. The machine configuration must be written before the call.
  test_support::ChildResult RunDriver(bool spins) {
    test_support::ChildOptions options;
    options.environment = sandbox_.ChildEnvironment();
    // The tests look for log lines in result.out, so the log has to go to standard output.
    options.environment["SPDLOG_STDOUT"] = "true";
    options.environment["SPDLOG_LEVEL"] = "info";
    options.timeout = std::chrono::seconds(40);
    if (spins) {
      options.interrupt_after_output = kReadyLine;
      options.interrupt_delay = std::chrono::milliseconds(500);
    }
    return test_support::RunChild(VARDEK_NODE_PROGRAM,
                                  sandbox_.NodeArguments(RealArmConfigParameters()), options);
  }

  // Declared first, so it is in place before the sandbox and the sensor are built and goes after
  // them.
  test_support::TempWorkingDirectory working_directory_;
  test_support::NodeSandbox sandbox_;
  test_support::FakeForceSensor sensor_;
};

// The fake controller of a reachable arm, its joints at kArmJoints and its tool answering the
// status and type reads.
class ReachableArmNode : public RealArmNode {
 protected:
  ReachableArmNode() {
    arm_.setJointPositions(kArmJoints);
    arm_.setRs485Device([this](const Bytes& request) {
      {
        // Held for the record alone; ToolRequests reads the same vector from the test's thread.
        std::lock_guard<std::mutex> lock(tool_mutex_);
        tool_requests_.push_back(request);
      }
      // Frames are compared whole, CRC included, so a request that differs in one byte gets the
      // empty answer below.
      if (request == tp::WithCrc(tp::StatusRead())) return tp::WithCrc(kStatusReply);
      if (request == tp::WithCrc(tp::TypeRead())) return tp::WithCrc(kTypeReply);
      return Bytes();
    });
    test_support::WriteRealArmMachineConfig(sandbox_, controller_.address(),
                                            controller_.libraryAddress(), kRealArmMachineConfig);
  }

  std::vector<Bytes> ToolRequests() const {
    std::lock_guard<std::mutex> lock(tool_mutex_);
    return tool_requests_;
  }

  // Must stay ahead of arm_, which is built on it and has to go first.
  kelmon_test::FakeController controller_{WithRtPort()};
  kelmon_test::FakeArm arm_{controller_};
  mutable std::mutex tool_mutex_;
  std::vector<Bytes> tool_requests_;
};

TEST_F(ReachableArmNode, TheDriverSelectsTheRealArmAndSensorAndSpins) {
  const test_support::ChildResult result = RunDriver(true);

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.out.substr(0, 20000) << result.err;
  EXPECT_TRUE(result.interrupted);
  const size_t machine = result.out.find("select type machine 1");
  const size_t sensor = result.out.find("select type force sensor 1");
  ASSERT_NE(machine, std::string::npos) << result.out.substr(0, 20000);
  ASSERT_NE(sensor, std::string::npos);
  EXPECT_LT(machine, sensor);
  EXPECT_EQ(Occurrences(result.out, "init ros centre failed"), 0u);
  // The child has ended, but the fake arm lives in this process and still holds what the driver
  // set.
  EXPECT_EQ(arm_.power(), "on");
  EXPECT_EQ(arm_.panelVout(), "24v");
  EXPECT_EQ(arm_.panelMode(), "rs485");
}

TEST_F(RealArmNode, WithoutAControllerTheDriverEndsAfterTheConnectionError) {
  const UnreachableArm unreachable;
  test_support::WriteRealArmMachineConfig(sandbox_, unreachable.Address(), "127.0.0.1",
                                          kRealArmMachineConfig);

  const test_support::ChildResult result = RunDriver(false);

  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, kFailedStart) << result.out.substr(0, 20000) << result.err;
  const std::string connect_line =
      "tarvo connect to " + unreachable.Address() + ", host ip 127.0.0.1 failed, error is ";
  const size_t connect = result.out.find(connect_line);
  const size_t check = result.out.find("InitRobot() failed file ");
  ASSERT_NE(connect, std::string::npos) << result.out.substr(0, 20000);
  ASSERT_NE(check, std::string::npos);
  EXPECT_LT(connect, check);
  EXPECT_EQ(Occurrences(result.out, "init ros centre failed"), 1u);
  // The start ends before any machine is selected, so the line that the successful start logs must
  // be missing.
  EXPECT_EQ(Occurrences(result.out, "select type machine"), 0u);
}

// The whole start-up in this process: the joint states carry the controller's "q_m", and the
// tool-status timer's frames reach the tool through the arm's RS485 pass-through, with the
// tool's answer published as the tool status.
TEST_F(ReachableArmNode, PublishesTheArmsJointsAndTheToolStatusInProcess) {
  std::vector<std::string> arguments = {"vardek_tarvo_driver"};
  const std::vector<std::string> node_arguments = sandbox_.NodeArguments(RealArmConfigParameters());
  arguments.insert(arguments.end(), node_arguments.begin(), node_arguments.end());
  // The pointers lead into the strings of `arguments`, which must not change or go before RunNode
  // returns.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());

  // Filled in before_spin, because a node needs ROS initialised and that is left to RunNode; kept
  // out here so that they live through the spin.
  std::shared_ptr<rclcpp::Node> listener;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_subscription;
  rclcpp::Subscription<ToolStatus>::SharedPtr tool_subscription;
  std::mutex mutex;
  std::optional<std::vector<double>> joints;
  std::optional<ToolStatus> tool_status;
  // Called with `mutex` held. Either message may come last, so both callbacks call it.
  const auto shutdown_when_both = [&] {
    if (joints && tool_status) rclcpp::shutdown();
  };
  NodeHooks hooks;
  hooks.before_spin = [&](rclcpp::Executor& executor, const auto&) {
    listener = std::make_shared<rclcpp::Node>("real_arm_listener");
    joint_subscription = listener->create_subscription<sensor_msgs::msg::JointState>(
        "/joint_states", 10, [&](const sensor_msgs::msg::JointState& state) {
          std::lock_guard<std::mutex> lock(mutex);
          // Other positions are passed over rather than failed; if none ever match, the watchdog
          // ends the spin and the check on `joints` fails.
          if (state.position == kArmJoints) joints = state.position;
          shutdown_when_both();
        });
    tool_subscription = listener->create_subscription<ToolStatus>(
        "/robot/tool_status_topic", 10, [&](const ToolStatus& status) {
          std::lock_guard<std::mutex> lock(mutex);
          tool_status = status;
          shutdown_when_both();
        });
    executor.add_node(listener);
  };

  // Ends the spin should the awaited messages never come.
  std::condition_variable ran;
  bool returned = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a notification sent before this wait began, as well as spurious
    // wake-ups.
    if (!ran.wait_for(lock, std::chrono::seconds(30), [&] { return returned; })) {
      rclcpp::shutdown();
    }
  });
  const int exit_code = RunNode(static_cast<int>(argv.size()), argv.data(), hooks);
  {
    std::lock_guard<std::mutex> lock(mutex);
    returned = true;
  }
  ran.notify_all();
  // Joined before the results are read without the lock and before the locals it refers to go.
  watchdog.join();

  EXPECT_EQ(exit_code, 0);
  ASSERT_TRUE(joints.has_value());
  ASSERT_TRUE(tool_status.has_value());
  EXPECT_EQ(tool_status->type, 5);
  // From kStatusReply: 0x03E8 is 1000 and comes out as 100.0, 25 comes out as 2.5, and 7 stays
  // 7.0.
  EXPECT_DOUBLE_EQ(tool_status->angle, 100.0);
  EXPECT_DOUBLE_EQ(tool_status->value_1, 2.5);
  EXPECT_DOUBLE_EQ(tool_status->value_2, 7.0);
  const std::vector<Bytes> requests = ToolRequests();
  ASSERT_GE(requests.size(), 2u);
  // Spelled out byte by byte, since the fake tool compares with tp's own frames and would not
  // notice a mistake in them.
  EXPECT_EQ(requests[0], (Bytes{0xEA, 0x04, 0x00, 0x65, 0x00, 0x05, 0x37, 0x0D}));
  EXPECT_EQ(requests[1], (Bytes{0xEA, 0x03, 0x00, 0x61, 0x00, 0x01, 0xC2, 0xCF}));
  const auto status_read = controller_.waitForRequest("modbusRTU.data.rw", std::chrono::seconds(1));
  ASSERT_TRUE(status_read.has_value());
  EXPECT_EQ(status_read->params["modbusRTU.data.rw"]["send_len"].asInt(), 8);
  // The 13 bytes of kStatusReply and 2 of CRC.
  EXPECT_EQ(status_read->params["modbusRTU.data.rw"]["rev_len"].asInt(), 15);
}

}  // namespace
}  // namespace node_test
