// The client process of the test: the demo's goal to its end, then a second goal canceled at
// its first feedback, against a driver node in another process. 0 when the first goal
// succeeded and the second ended canceled.
#include <iostream>
#include <thread>

#include "canceling_client.h"
#include "demo/demo_client.h"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char** argv) {
  rclcpp::init(argc, argv);
  int result = 1;
  {
    orvis::arm_control::demo::DemoClient demo(std::cout);
    node_dds_test::CancelingClient canceling(std::cout);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(demo.Node());
    executor.add_node(canceling.Node());
    std::thread spinner([&] { executor.spin(); });
    if (demo.Run() == 0 && canceling.Run()) result = 0;
    rclcpp::shutdown();
    spinner.join();
  }
  return result;
}
