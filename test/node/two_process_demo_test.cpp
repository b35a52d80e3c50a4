// The run command's two processes over DDS on loopback: the driver on the simulated arm, then
// the demo client; the driver is stopped with SIGINT once the client has ended.
#include <gtest/gtest.h>

#include "dds_test_support.h"
#include "demo_output.h"
#include "joint_checks.h"
#include "support/driver_and_client.h"
#include "support/node_sandbox.h"

namespace node_test {
namespace {

TEST(TwoProcessDemo, TheClientDrivesTheNodeOverDds) {
  const dds_test::DomainLease domain;
  test_support::NodeSandbox sandbox;
  test_support::ChildOptions node_options;
  node_options.environment = sandbox.ChildEnvironment();
  node_options.environment["SPDLOG_STDOUT"] = "true";
  node_options.timeout = std::chrono::seconds(30);
  test_support::ChildOptions client_options;
  client_options.timeout = std::chrono::seconds(30);

  const auto [driver, client] =
      test_support::RunClientBesideDriver(VARDEK_NODE_PROGRAM, sandbox.NodeArguments(),
                                          node_options, VARDEK_DEMO_CLIENT_PROGRAM, client_options);

  ASSERT_FALSE(client.timed_out);
  EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
  EXPECT_TRUE(FeedbackApproaches(FeedbackPositions(client.out), DemoTarget())) << client.out;
  EXPECT_EQ(Occurrences(client.out, "result: SUCCEEDED, error_code 0, error_string \"success\""),
            1u)
      << client.out;
  EXPECT_TRUE(Near(FinalJointStates(client.out), DemoTarget(), 1e-3)) << client.out;
  ASSERT_FALSE(driver.timed_out);
  EXPECT_TRUE(driver.interrupted);
  EXPECT_EQ(driver.exit_code, 0) << driver.err;
  EXPECT_EQ(Occurrences(driver.out, "[INFO] move it success"), 1u);
}

}  // namespace
}  // namespace node_test
