// The demo client alone: sends one goal to a driver node in another process and prints what
// comes back. 0 when the goal succeeded.
#include <iostream>
#include <thread>

#include "demo/demo_client.h"
#include "rclcpp/rclcpp.hpp"

int main(int argc, char** argv) {
  rclcpp::init(argc, argv);
  int result = 1;
  {
    orvis::arm_control::demo::DemoClient client(std::cout);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(client.Node());
    std::thread spinner([&] { executor.spin(); });
    result = client.Run();
    rclcpp::shutdown();
    spinner.join();
  }
  return result;
}
