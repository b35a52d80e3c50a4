/*
 * Starts the node in two ways and checks how the start ends. A table of cases runs the node
 * program as a child process: the test body turns a case into sandbox files, environment variables
 * and -p arguments, then compares the exit code and the order of the logged lines. The sandbox has
 * to be prepared before the child starts, because the body changes nothing while it runs. A
 * further test calls RunNode inside the test process and uses the before_spin hook to add a
 * listener that shuts ROS down, which lets RunNode return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "node_fixtures.h"
#include "real_arm_config.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "support/child_process.h"
#include "support/occurrences.h"
#include "support/real_arm_sandbox.h"
#include "support/temp_dir.h"
#include "vardek_machine/ros_centre/run_node.h"

namespace node_test {
namespace {

using orvis::arm_control::ros_centre::NodeHooks;
using orvis::arm_control::ros_centre::RunNode;
using test_support::Occurrences;

// An exit status keeps the low eight bits, so the parent sees -1 as 255.
constexpr int kFailedStart = 255;  // main's -1
// Serves twice: as an expected log line and as the output that triggers the interrupt of a
// spinning case.
constexpr char kReadyLine[] = "Trajectory visualizer initialized successfully";

// State of the robot id file in the sandbox: not there, there but empty, or a path whose lookup
// ends in an error. The last answers neither yes nor no to whether the file exists, so the start
// is expected to fail.
enum class RobotId { kAbsent, kPresent, kUntestable };

// One row of the table, inputs first and the expected end after them. `spins` is both: it arranges
// the interrupt and is what the child's `interrupted` flag must equal.
struct StartCase {
  const char* name;
  std::vector<std::string> parameters;  // -p overrides, behind the params file
  RobotId robot_id;
  bool package_found;
  int exit_code;
  bool spins;                        // runs until interrupted
  std::vector<std::string> lines;    // each logged once, in this order
  std::optional<std::string> check;  // the check line that "init ros centre failed" follows
};

class Startup : public ::testing::TestWithParam<StartCase> {
 protected:
  test_support::TempWorkingDirectory working_directory_;  // the client library's logs
  test_support::NodeSandbox sandbox_;
};

TEST_P(Startup, EndsAsTheCaseSays) {
  const StartCase& c = GetParam();
  // The real arm's machine configuration names a controller address where nothing listens.
  std::optional<UnreachableArm> unreachable_arm;
  std::vector<std::string> parameters;
  if (c.robot_id == RobotId::kPresent) {
    // The temporary stream is closed at the end of this statement, so the empty file exists before
    // the child looks for it.
    std::ofstream(sandbox_.RobotIdFile()) << "";
    unreachable_arm.emplace();
    test_support::WriteRealArmMachineConfig(sandbox_, unreachable_arm->Address(), "127.0.0.1",
                                            kRealArmMachineConfig);
    parameters = {"-p", std::string("machine_config_path:=") + kRealArmMachineConfig};
  }
  if (c.robot_id == RobotId::kUntestable) {
    // The link points at its own path. Resolving it loops, so a test for existence reports an
    // error instead of "not found".
    std::filesystem::create_symlink(sandbox_.RobotIdFile(), sandbox_.RobotIdFile());
  }
  test_support::ChildOptions options;
  options.environment = sandbox_.ChildEnvironment();
  // All three set: no notice of the logger's precedes the node's first line.
  options.environment["SPDLOG_STDOUT"] = "true";
  options.environment["SPDLOG_SYSTEMD"] = "false";
  options.environment["SPDLOG_LEVEL"] = "info";
  // The package index then searches a directory without the node's package, so the share directory
  // cannot be found.
  if (!c.package_found) options.environment["AMENT_PREFIX_PATH"] = sandbox_.TrajDir().string();
  options.timeout = std::chrono::minutes(3);  // a guard against a hang, not a speed limit
  if (c.spins) {
    // A spinning node does not end by itself. The interrupt waits for the ready line and a further
    // half second, so it does not cut the start-up short.
    options.interrupt_after_output = kReadyLine;
    options.interrupt_delay = std::chrono::milliseconds(500);
  }
  for (const std::string& parameter : c.parameters) {
    parameters.insert(parameters.end(), {"-p", parameter});
  }

  const test_support::ChildResult result =
      test_support::RunChild(VARDEK_NODE_PROGRAM, sandbox_.NodeArguments(parameters), options);

  // Checked first and fatal, because the exit code and output of a hung child would say nothing
  // about the case.
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.out.substr(0, 20000) << result.err;
  // A case that does not spin must end on its own, without an interrupt.
  EXPECT_EQ(result.interrupted, c.spins);
  // A reverse search limited to position 0 is a starts-with test: the line has to be the very
  // first output.
  EXPECT_EQ(result.out.rfind("start mirelo robot\n", 0), 0u);
  // `at` moves forward through the output, so a line found before its predecessor counts as
  // missing. It stays put after a miss, which lets the remaining lines still be checked.
  size_t at = 0;
  for (const std::string& line : c.lines) {
    EXPECT_EQ(Occurrences(result.out, line), 1u) << line;
    const size_t found = result.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " out of order";
    if (found != std::string::npos) at = found;
  }
  if (c.check) {
    EXPECT_EQ(Occurrences(result.out, "init ros centre failed"), 1u);
    // If the check line is absent, find gives npos, the largest size_t, and the comparison fails
    // as well.
    EXPECT_LT(result.out.find(*c.check + " failed file "),
              result.out.find("init ros centre failed"));
  } else {
    // Covers the spinning cases and also the failed starts that end without this line, such as the
    // missing share directory.
    EXPECT_EQ(Occurrences(result.out, "init ros centre failed"), 0u);
  }
}

// The lines of a failed start run from the cause outwards: for the real arm the refused connection
// comes first, then InitRobot(), then the machine selection, and `check` names the step that gave
// up. The missing sensor configuration still logs "select type machine 0", which shows that the
// machine is selected before the sensor. The names become test name suffixes and therefore must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    ::testing::Values(StartCase{"simulated_arm_spins_until_interrupted",
                                {},
                                RobotId::kAbsent,
                                true,
                                0,
                                true,
                                {"select type machine 0", "select type force sensor 0", kReadyLine},
                                std::nullopt},
                      StartCase{"robot_id_file_selects_the_real_arm",
                                {},
                                RobotId::kPresent,
                                true,
                                kFailedStart,
                                false,
                                {", host ip 127.0.0.1 failed, error is ",
                                 "InitRobot() failed file ", "cloud not select machine model"},
                                "InitMachine(use_sim)"},
                      StartCase{"refused_parameter",
                                {"angle_res:=1"},
                                RobotId::kAbsent,
                                true,
                                kFailedStart,
                                false,
                                {"Read angle_res failed"},
                                "ReadParam()"},
                      StartCase{"missing_machine_configuration",
                                {"machine_config_path:=missing.yaml"},
                                RobotId::kAbsent,
                                true,
                                kFailedStart,
                                false,
                                {"cloud not select machine model"},
                                "InitMachine(use_sim)"},
                      StartCase{"missing_sensor_configuration",
                                {"force_sensor_config_path:=missing.yaml"},
                                RobotId::kAbsent,
                                true,
                                kFailedStart,
                                false,
                                {"select type machine 0", "sensor force cloud not select"},
                                "InitForceSensor(use_sim)"},
                      StartCase{"invalid_topic_name",
                                {"joint_state_name:=/joint states"},
                                RobotId::kAbsent,
                                true,
                                kFailedStart,
                                false,
                                {"create the ros interface failed: "},
                                "InitHandle()"},
                      StartCase{"failed_flow_trace_still_spins",
                                {"flow_config_path:=missing.yaml"},
                                RobotId::kAbsent,
                                true,
                                0,
                                true,
                                {kReadyLine},
                                std::nullopt},
                      StartCase{"no_share_directory",
                                {},
                                RobotId::kAbsent,
                                false,
                                kFailedStart,
                                false,
                                {"no share directory of package vardek_tarvo_driver"},
                                std::nullopt},
                      StartCase{"robot_id_file_that_cannot_be_tested",
                                {},
                                RobotId::kUntestable,
                                true,
                                kFailedStart,
                                false,
                                {"can not test the robot id file"},
                                std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole start-up in this process on the simulated arm, with a subscriber of the joint
// states on the node's own executor that ends spinning once one has arrived.
TEST(RunNodeInProcess, PublishesJointStatesOfTheSimulatedArmUntilShutdown) {
  test_support::NodeSandbox sandbox;
  std::vector<std::string> arguments = {"vardek_tarvo_driver"};
  const std::vector<std::string> node_arguments = sandbox.NodeArguments();
  // The program name is already in front, since argv[0] is not read as an argument.
  arguments.insert(arguments.end(), node_arguments.begin(), node_arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `arguments`, so that vector must not be changed from
  // here until RunNode returns.
  for (std::string& argument : arguments) argv.push_back(argument.data());

  // Both are kept outside the hook because the executor holds a node weakly; as locals of the hook
  // they would be gone before the first message.
  std::shared_ptr<rclcpp::Node> listener;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr subscription;
  // Starts at 0, so a run that ends without a message fails the final comparison. It is atomic
  // because the callback may run on a thread of the executor.
  std::atomic<size_t> positions{0};
  NodeHooks hooks;
  hooks.before_spin = [&](rclcpp::Executor& executor, const auto&) {
    listener = std::make_shared<rclcpp::Node>("joint_state_listener");
    subscription = listener->create_subscription<sensor_msgs::msg::JointState>(
        "/joint_states", 10, [&](const sensor_msgs::msg::JointState& state) {
          positions = state.position.size();
          // Ends the spinning. Without it RunNode would not return and the test would hang.
          rclcpp::shutdown();
        });
    executor.add_node(listener);
  };

  EXPECT_EQ(RunNode(static_cast<int>(argv.size()), argv.data(), hooks), 0);
  // One position for each of the six joints of the simulated arm.
  EXPECT_EQ(positions, 6u);
}

}  // namespace
}  // namespace node_test
