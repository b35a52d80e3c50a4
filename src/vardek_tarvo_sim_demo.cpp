// The driver on the simulated arm with the demo client on the same executor: the client sends
// one goal, prints what comes back and shuts ROS down. 0 when the goal succeeded.
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "demo/demo_client.h"
#include "vardek_machine/ros_centre/run_node.h"

namespace {

using orvis::arm_control::ros_centre::DefaultDeviceFactory;
using orvis::arm_control::ros_centre::DeviceFactory;
using orvis::arm_control::ros_centre::kSimulatedType;

// The simulated arm and sensor, whatever type the node asks for: the demo never drives a real
// arm.
DeviceFactory SimulatedDevices() {
  const DeviceFactory devices = DefaultDeviceFactory();
  return {[devices](int) { return devices.make_machine(kSimulatedType); },
          [devices](int) { return devices.make_force_sensor(kSimulatedType); }};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<orvis::arm_control::demo::DemoClient> client;
  std::thread run;
  int client_result = 1;
  orvis::arm_control::ros_centre::NodeHooks hooks;
  hooks.devices = SimulatedDevices();
  hooks.before_spin = [&](rclcpp::Executor& executor, const auto&) {
    client.emplace(std::cout);
    executor.add_node(client->Node());
    run = std::thread([&] {
      client_result = client->Run();
      rclcpp::shutdown();
    });
  };
  const int node_result = orvis::arm_control::ros_centre::RunNode(argc, argv, hooks);
  if (run.joinable()) run.join();
  return node_result != 0 ? node_result : client_result;
}
