// A node process for the process tests. Modes:
//   spin SIGNAL  spins 8 threads; a timer sends the process SIGNAL ("INT" or "TERM") at its
//                first run. Prints "pre-shutdown" from a pre-shutdown callback and "spin
//                ended" once spin() returns, then shuts down and exits 0.
//   no-shutdown  creates a node and returns -1 from main without rclcpp::shutdown.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "rclcpp/rclcpp.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  rclcpp::init(argc, argv, rclcpp::InitOptions(rcutils_get_default_allocator()),
               rclcpp::SignalHandlerOptions::All);
  auto node = std::make_shared<rclcpp::Node>("probe");
  if (std::strcmp(argv[1], "no-shutdown") == 0) return -1;
  if (std::strcmp(argv[1], "spin") != 0 || argc < 3) return 2;
  const int signal_number = std::strcmp(argv[2], "TERM") == 0 ? SIGTERM : SIGINT;
  auto timer = node->create_wall_timer(std::chrono::milliseconds(5), [signal_number] {
    static bool raised = false;
    if (!raised) kill(getpid(), signal_number);  // to the process, as a Ctrl-C comes
    raised = true;
  });
  rclcpp::contexts::get_global_default_context()->add_pre_shutdown_callback(
      [] { std::cout << "pre-shutdown" << std::endl; });
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 8, true);
  executor.add_node(node);
  executor.spin();
  std::cout << "spin ended" << std::endl;
  rclcpp::shutdown();
  return 0;
}
