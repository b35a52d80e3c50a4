// The process lifecycle: initialisation, shutdown, signals and leaving main.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ros2_test_support.h"
#include "support/child_process.h"

namespace {

// Two rounds show that init works again after a shutdown. Within a round, the second init throws
// because the first still holds, and the second shutdown returns false because nothing is left to
// end.
TEST(Process, InitAfterShutdownWorksInitTwiceThrows) {
  for (int round = 0; round < 2; ++round) {
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
    EXPECT_TRUE(rclcpp::ok());
    EXPECT_THROW(rclcpp::init(1, argv), rclcpp::ContextAlreadyInitialized);
    EXPECT_TRUE(rclcpp::shutdown());
    EXPECT_FALSE(rclcpp::ok());
    EXPECT_FALSE(rclcpp::shutdown());
  }
  EXPECT_EQ(rclcpp::contexts::get_global_default_context()->shutdown_reason(),
            "user called rclcpp::shutdown()");
  // A node needs an initialised context, so constructing one after the last round's shutdown
  // throws.
  EXPECT_THROW(rclcpp::Node("after_shutdown"), std::runtime_error);
}

TEST(Process, ShutdownWakesASpinningExecutor) {
  ros2_test::Session session;
  auto node = std::make_shared<rclcpp::Node>("idle");
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 4);
  executor.add_node(node);
  // spin() blocks the test's thread, so the shutdown has to come from another one; the 20 ms let
  // the spin begin first.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rclcpp::shutdown();
  });
  executor.spin();  // returns only through the shutdown
  stopper.join();
  EXPECT_FALSE(rclcpp::ok());
}

// The callbacks run before the context goes, so that what they stop ends before the executors
// wake; a removed one does not run, and none runs twice.
TEST(Process, PreShutdownCallbacksRunFirstWhileTheContextIsValid) {
  std::vector<std::string> seen;
  const rclcpp::Context::SharedPtr context = rclcpp::contexts::get_global_default_context();
  {
    ros2_test::Session session;
    auto node = std::make_shared<rclcpp::Node>("idle");
    auto executor = std::make_shared<rclcpp::executors::MultiThreadedExecutor>();
    executor->add_node(node);
    std::atomic<bool> spun{false};
    std::thread spinner([&] {
      executor->spin();
      spun = true;
    });
    // The flag `spun` turns true after spin() has returned, so a callback that ran after the
    // executor woke would be recorded as "late", as would one that found the context already
    // ended.
    const auto record = [&](const std::string& name) {
      seen.push_back(name + (rclcpp::ok() && !spun ? " while valid" : " late"));
    };
    const auto first = context->add_pre_shutdown_callback([&] { record("first"); });
    const auto removed = context->add_pre_shutdown_callback([&] { record("removed"); });
    const auto second = context->add_pre_shutdown_callback([&] { record("second"); });
    EXPECT_TRUE(context->remove_pre_shutdown_callback(removed));
    EXPECT_FALSE(context->remove_pre_shutdown_callback(removed));
    EXPECT_TRUE(rclcpp::shutdown());
    spinner.join();
    // The entries in `seen` are compared after this second call, so a callback run twice would
    // show up there as an extra entry.
    EXPECT_FALSE(rclcpp::shutdown());
    // Having run does not unregister a callback. Both must go before the scope ends: they refer to
    // `record`, while the global context lives on into later tests.
    EXPECT_TRUE(context->remove_pre_shutdown_callback(first));
    EXPECT_TRUE(context->remove_pre_shutdown_callback(second));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first while valid", "second while valid"}));
}

TEST(Process, SignalEndsSpinAndTheProcessExitsCleanly) {
  for (const char* signal_name : {"INT", "TERM"}) {
    SCOPED_TRACE(signal_name);
    // The signal goes to a whole process, so a child takes it instead of the test program. The
    // expected output also fixes the order: the callback prints before spin() returns.
    const auto result = test_support::RunChild(PROCESS_PROBE, {"spin", signal_name});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "pre-shutdown\nspin ended\n");
  }
}

TEST(Process, ReturningFromMainWithoutShutdownIsClean) {
  const auto result = test_support::RunChild(PROCESS_PROBE, {"no-shutdown"});
  // The probe returns -1 from main, and an exit status keeps the low eight bits: -1 & 0xFF = 255.
  // The signal of 0 tells this from a crash.
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
