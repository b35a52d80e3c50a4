// The in-process demo, run as a child process: the node on the simulated arm and the demo
// client on one executor.
#include <gtest/gtest.h>

#include "demo_output.h"
#include "joint_checks.h"
#include "support/child_process.h"
#include "support/node_sandbox.h"

namespace node_test {
namespace {

TEST(SimDemo, PrintsFeedbackTheResultAndTheFinalJointStates) {
  test_support::NodeSandbox sandbox;
  test_support::ChildOptions options;
  options.environment = sandbox.ChildEnvironment();
  options.environment["SPDLOG_STDOUT"] = "false";
  options.timeout = std::chrono::seconds(30);

  const test_support::ChildResult result =
      test_support::RunChild(VARDEK_SIM_DEMO_PROGRAM, sandbox.NodeArguments(), options);

  ASSERT_FALSE(result.timed_out) << result.out << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(Occurrences(result.out, "goal accepted\n"), 1u) << result.out;
  EXPECT_TRUE(FeedbackApproaches(FeedbackPositions(result.out), DemoTarget())) << result.out;
  EXPECT_EQ(Occurrences(result.out, "result: SUCCEEDED, error_code 0, error_string \"success\""),
            1u)
      << result.out;
  EXPECT_TRUE(Near(FinalJointStates(result.out), DemoTarget(), 1e-3)) << result.out;
}

}  // namespace
}  // namespace node_test
