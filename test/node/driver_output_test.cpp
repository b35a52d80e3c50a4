// The driver's standard output in the ways a user leaves it: a full pipe that nobody reads, and a
// reader that goes away. Either way the demo client's goal succeeds and SIGINT ends the driver
// normally.
#include <gtest/gtest.h>

#include <chrono>

#include "dds_test_support.h"
#include "demo_output.h"
#include "support/driver_and_client.h"
#include "support/node_sandbox.h"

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

}  // namespace
}  // namespace node_test
