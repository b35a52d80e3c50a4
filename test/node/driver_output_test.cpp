// The driver's standard output and error in the ways a user leaves them: a full pipe that nobody
// reads, and a reader that goes away. Either way the goals are served and SIGINT ends the driver
// normally, also when a goal's end has something to say on a stream nobody reads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/msg/goal_status_array.hpp"
#include "dds_test_support.h"
#include "demo_output.h"
#include "support/capture_node.h"
#include "support/driver_and_client.h"
#include "support/node_sandbox.h"
#include "support/ros_session.h"

namespace node_test {
namespace {

constexpr char kReaderGone[] = "standard output has no reader (broken pipe)";

// The driver beside the demo client, its log on a standard output that `output` shapes.
test_support::DriverAndClientResult RunTheDemo(const test_support::ChildOptions& output) {
  const dds_test::DomainLease domain;
  test_support::NodeSandbox sandbox;
  test_support::ChildOptions node_options = output;
  node_options.environment = sandbox.ChildEnvironment();
  node_options.environment["SPDLOG_STDOUT"] = "true";
  // A guard against a driver that never ends, not a speed limit.
  node_options.timeout = std::chrono::seconds(90);
  test_support::ChildOptions client_options;
  client_options.timeout = std::chrono::seconds(60);
  return test_support::RunClientBesideDriver(VARDEK_NODE_PROGRAM, sandbox.NodeArguments(),
                                             node_options, VARDEK_DEMO_CLIENT_PROGRAM,
                                             client_options);
}

void ExpectTheGoalSucceeded(const test_support::ChildResult& client) {
  ASSERT_FALSE(client.timed_out) << client.out << client.err;
  EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
  EXPECT_EQ(Occurrences(client.out, "result: SUCCEEDED, error_code 0, error_string \"success\""),
            1u)
      << client.out;
}

void ExpectAnEndAtSigint(const test_support::ChildResult& driver) {
  ASSERT_FALSE(driver.timed_out) << driver.err;
  EXPECT_TRUE(driver.interrupted);
  EXPECT_EQ(driver.signal, 0) << driver.err;
  EXPECT_EQ(driver.exit_code, 0) << driver.err;
  // The exit waits for the log at most twice 2 s: well short of this on any machine.
  EXPECT_LT(driver.interrupt_to_end, std::chrono::seconds(30));
}

TEST(DriverOutput, AFullPipeThatNobodyReadsHoldsNoGoalAndNoExit) {
  test_support::ChildOptions output;
  output.leave_output_unread = true;
  output.fill_output_first = true;
  const auto [driver, client] = RunTheDemo(output);

  ExpectTheGoalSucceeded(client);
  ExpectAnEndAtSigint(driver);
}

TEST(DriverOutput, AReaderThatGoesAwayEndsNothing) {
  test_support::ChildOptions output;
  output.close_output_after = "\n";
  const auto [driver, client] = RunTheDemo(output);

  ExpectTheGoalSucceeded(client);
  ExpectAnEndAtSigint(driver);
  EXPECT_EQ(Occurrences(driver.err, kReaderGone), 1u) << driver.err;
}

// Where the driver's standard output and error go.
enum class Streams {
  kErrorAloneFull,     // standard output read, standard error a full pipe nobody reads
  kBothOnOneFullPipe,  // 2>&1 into a full pipe nobody reads
  kBothOnDevNull,      // the control: nothing to block on
};

struct LeftGoalCase {
  const char* name;
  Streams streams;
};

test_support::ChildOptions DriverStreams(Streams streams) {
  test_support::ChildOptions options;
  switch (streams) {
    case Streams::kErrorAloneFull:
      options.leave_error_unread = true;
      options.fill_error_first = true;
      break;
    case Streams::kBothOnOneFullPipe:
      options.leave_output_unread = true;
      options.fill_output_first = true;
      options.error_to_output = true;
      break;
    case Streams::kBothOnDevNull:
      options.output_file = "/dev/null";
      options.error_file = "/dev/null";
      break;
  }
  return options;
}

// Whether the driver has ended a goal, as any node of the graph sees it.
bool AGoalEnded(const test_support::Captured<action_msgs::msg::GoalStatusArray>& statuses) {
  for (const auto& array : statuses.Messages()) {
    for (const auto& goal : array.status_list) {
      if (goal.status >= action_msgs::msg::GoalStatus::STATUS_SUCCEEDED) return true;
    }
  }
  return false;
}

class DriverLeftGoal : public testing::TestWithParam<LeftGoalCase> {};

// The demo client is stopped with Ctrl-C once its goal is accepted, as a user would; when the
// goal ends, its result finds no client, and the driver says so. Once a node of the graph has
// seen the goal end, SIGINT: the driver ends with status 0, whichever stream nobody reads.
TEST_P(DriverLeftGoal, SigintEndsTheDriverWhateverStreamNobodyReads) {
  const dds_test::DomainLease domain;
  test_support::NodeSandbox sandbox;
  const test_support::RosSession ros;
  test_support::CaptureNode watch;
  const auto statuses = watch.Capture<action_msgs::msg::GoalStatusArray>(
      "/robot/follow_joint_trajectory/_action/status", 10);

  test_support::ChildOptions node_options = DriverStreams(GetParam().streams);
  node_options.environment = sandbox.ChildEnvironment();
  node_options.environment["SPDLOG_STDOUT"] = "true";
  node_options.interrupt_when = [&statuses] { return AGoalEnded(*statuses); };
  // A guard against a driver that never ends, not a speed limit: the exit waits for its threads
  // 5 s and for the log twice 2 s at most.
  node_options.timeout = std::chrono::seconds(60);
  auto driver_run = std::async(std::launch::async, [&] {
    return test_support::RunChild(VARDEK_NODE_PROGRAM, sandbox.NodeArguments(), node_options);
  });
  test_support::ChildOptions client_options;
  client_options.interrupt_after_output = "goal accepted\n";
  client_options.timeout = std::chrono::seconds(60);
  const test_support::ChildResult client =
      test_support::RunChild(VARDEK_DEMO_CLIENT_PROGRAM, {}, client_options);
  const test_support::ChildResult driver = driver_run.get();

  ASSERT_TRUE(client.interrupted) << client.out << client.err;
  EXPECT_EQ(Occurrences(client.out, "result: "), 0u) << client.out;
  ASSERT_TRUE(driver.interrupted) << "the goal's end was not seen";
  ASSERT_FALSE(driver.timed_out) << "the driver did not end after SIGINT";
  EXPECT_EQ(driver.signal, 0);
  EXPECT_EQ(driver.exit_code, 0) << driver.out;
  if (GetParam().streams == Streams::kErrorAloneFull) {
    EXPECT_EQ(Occurrences(driver.out,
                          "[WARN] [ros2_compat.dds]: a reply on "
                          "'rr/robot/follow_joint_trajectory/_action/get_resultReply' "
                          "was dropped: its client was not reached"),
              1u)
        << driver.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DriverLeftGoal,
                         testing::Values(LeftGoalCase{"ErrorAloneFull", Streams::kErrorAloneFull},
                                         LeftGoalCase{"BothOnOneFullPipe",
                                                      Streams::kBothOnOneFullPipe},
                                         LeftGoalCase{"BothOnDevNull", Streams::kBothOnDevNull}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace node_test
