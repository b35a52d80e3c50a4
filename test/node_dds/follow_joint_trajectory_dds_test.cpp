// The FollowJointTrajectory action across processes over DDS on loopback: the driver on the
// simulated arm in one child process, a client in another that runs a goal to its end, then
// cancels a second goal at its first feedback. The driver is stopped with SIGINT afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "dds_test_support.h"
#include "demo_output.h"
#include "joint_checks.h"
#include "support/driver_and_client.h"
#include "support/node_sandbox.h"

namespace node_dds_test {
namespace {

using node_test::DemoTarget;
using node_test::FeedbackApproaches;
using node_test::FeedbackPositions;
using node_test::FinalJointStates;
using node_test::Near;
using node_test::Occurrences;

constexpr char kSecondGoal[] = "second goal: ";

// The driver's ROS arguments as the run command gives them: the params file of the package
// staged in the build tree, the sandbox's save_input_path.
std::vector<std::string> NodeArguments(const test_support::NodeSandbox& sandbox) {
  const std::filesystem::path params = std::filesystem::path(VARDEK_PACKAGE_PREFIX) / "share" /
                                       "vardek_tarvo_driver" / "config" /
                                       "vardek_tarvo_driver.yaml";
  return {"--ros-args", "--params-file", params.string(), "-p",
          "save_input_path:=" + sandbox.SaveInputPath().string()};
}

// The driver in a domain and a sandbox of its own, its log on standard output, stopped with
// SIGINT once `client_program` has ended.
test_support::DriverAndClientResult RunBesideTheDriver(const std::string& client_program) {
  const dds_test::DomainLease domain;
  test_support::NodeSandbox sandbox;
  test_support::ChildOptions node_options;
  node_options.environment = sandbox.ChildEnvironment();
  node_options.environment["AMENT_PREFIX_PATH"] = VARDEK_PACKAGE_PREFIX;
  node_options.environment["SPDLOG_STDOUT"] = "true";
  node_options.timeout = std::chrono::seconds(60);
  test_support::ChildOptions client_options;
  client_options.timeout = std::chrono::seconds(45);
  return test_support::RunClientBesideDriver(VARDEK_NODE_PROGRAM, NodeArguments(sandbox),
                                             node_options, client_program, client_options);
}

TEST(FollowJointTrajectoryOverDds, AGoalSucceedsAndASecondIsCanceledAtItsFirstFeedback) {
  const auto [driver, client] = RunBesideTheDriver(VARDEK_ACTION_CLIENT_PROGRAM);

  ASSERT_FALSE(client.timed_out) << client.out << client.err;
  EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
  const size_t split = client.out.find(kSecondGoal);
  ASSERT_NE(split, std::string::npos) << client.out;
  const std::string first = client.out.substr(0, split);
  const std::string second = client.out.substr(split);

  EXPECT_EQ(Occurrences(first, "goal accepted\n"), 1u) << first;
  EXPECT_TRUE(FeedbackApproaches(FeedbackPositions(first), DemoTarget())) << first;
  EXPECT_EQ(Occurrences(first, "result: SUCCEEDED, error_code 0, error_string \"success\""), 1u)
      << first;
  EXPECT_TRUE(Near(FinalJointStates(first), DemoTarget(), 1e-3)) << first;

  EXPECT_EQ(Occurrences(second, "second goal: first feedback ["), 1u) << second;
  EXPECT_EQ(Occurrences(second, "second goal: cancel answered with return_code 0, 1 goal(s)"), 1u)
      << second;
  EXPECT_EQ(
      Occurrences(second, "result: CANCELED, error_code -1, error_string \"cancle succeess\""), 1u)
      << second;
  // The second goal runs from the first one's target back to zeros over 30 s; the cancel at its
  // first feedback leaves every joint short of half the way, however slow the machine.
  const std::vector<double> stopped = FinalJointStates(second);
  ASSERT_EQ(stopped.size(), DemoTarget().size()) << second;
  for (size_t j = 0; j < stopped.size(); ++j) {
    EXPECT_GT(std::fabs(stopped[j]), 0.5 * std::fabs(DemoTarget()[j])) << "joint " << j + 1;
  }

  ASSERT_FALSE(driver.timed_out) << driver.out << driver.err;
  EXPECT_TRUE(driver.interrupted);
  EXPECT_EQ(driver.exit_code, 0) << driver.err;
  EXPECT_EQ(Occurrences(driver.out, "[INFO] move it success"), 1u) << driver.out;
  EXPECT_EQ(Occurrences(driver.out, "Received request to cancel goal"), 1u) << driver.out;
}

// SIGINT while one goal moves and a second waits: the second goal's trajectory never reaches
// the arm, the first is stopped, and the driver ends cleanly.
TEST(FollowJointTrajectoryOverDds, SigintMovesNoWaitingGoalAndTheDriverEndsCleanly) {
  const auto [driver, client] = RunBesideTheDriver(VARDEK_QUEUE_CLIENT_PROGRAM);

  ASSERT_FALSE(client.timed_out) << client.out << client.err;
  ASSERT_EQ(client.exit_code, 0) << client.out << client.err;
  EXPECT_EQ(Occurrences(client.out, "first goal moving, second goal waiting"), 1u);

  ASSERT_FALSE(driver.timed_out) << driver.out << driver.err;
  EXPECT_TRUE(driver.interrupted);
  EXPECT_EQ(driver.exit_code, 0) << driver.err;
  // Only the first goal's trajectory was retimed: the second never reached the machine.
  EXPECT_EQ(Occurrences(driver.out, "ReconstructTime cost time is"), 1u) << driver.out;
  EXPECT_EQ(Occurrences(driver.out, "[WARN] move it stopped: node stopping"), 1u) << driver.out;
  EXPECT_EQ(Occurrences(driver.out, "[WARN] goal not moved: node stopping"), 1u) << driver.out;
  // The first goal's move was cut short by the stop, not run to its end (50 s).
  EXPECT_EQ(Occurrences(driver.out, "sim move it success"), 0u);
}

}  // namespace
}  // namespace node_dds_test
