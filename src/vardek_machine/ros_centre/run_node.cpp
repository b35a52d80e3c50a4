#include "vardek_machine/ros_centre/run_node.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/ranges.h>

#include "ament_index_cpp/get_package_share_directory.hpp"
#include "rcutils/allocator.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/library_output.h"

namespace orvis::arm_control::ros_centre {

namespace {

constexpr char kPackage[] = "vardek_tarvo_driver";
constexpr char kRobotIdFile[] = "/etc/vardek/robot_id";
constexpr size_t kExecutorThreads = 8;
// What the lines logged until the executor ended may hold up the teardown.
constexpr auto kLogFlushLimit = std::chrono::seconds(2);

std::string RobotIdFile() {
  const char* redirected = std::getenv("VARDEK_ROBOT_ID_FILE");
  return redirected != nullptr && *redirected != '\0' ? redirected : kRobotIdFile;
}

std::optional<std::string> ConfigDirectory() {
  try {
    return (std::filesystem::path(ament_index_cpp::get_package_share_directory(kPackage)) /
            "config")
        .string();
  } catch (const std::exception& error) {
    VARDEK_ERROR("no share directory of package {}: {}", kPackage, error.what());
    return std::nullopt;
  }
}

// The real arm when the identity file exists, whatever it is; the simulated one when it does
// not. Nothing when its existence cannot be told.
std::optional<bool> UseSimulatedArm() {
  const std::string path = RobotIdFile();
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) {
    VARDEK_ERROR("can not test the robot id file {}: {}", path, error.message());
    return std::nullopt;
  }
  return !exists;
}

// Spins the initialised node until ROS 2 shuts down.
void Spin(const std::shared_ptr<RosCommunication>& node, const NodeHooks& hooks) {
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), kExecutorThreads,
                                                    true, std::chrono::nanoseconds(-1));
  executor.add_node(node, true);
  if (hooks.before_spin) hooks.before_spin(executor, node);
  // SIGINT and SIGTERM stop every motion before the executor waits for the callbacks that run
  // them.
  const rclcpp::Context::SharedPtr context = rclcpp::contexts::get_global_default_context();
  const rclcpp::PreShutdownCallbackHandle stop_motions =
      context->add_pre_shutdown_callback([&node] { node->StopMoves(); });
  executor.spin();
  context->remove_pre_shutdown_callback(stop_motions);
  rclcpp::shutdown();
}

}  // namespace

int RunNode(int argc, char** argv, const NodeHooks& hooks) {
  std::cout << "start mirelo robot" << std::endl;
  const std::optional<std::string> config_dir = ConfigDirectory();
  if (!config_dir) return -1;
  const std::optional<bool> use_sim = UseSimulatedArm();
  if (!use_sim) return -1;

  std::shared_ptr<RosCommunication> node;
  try {
    rclcpp::init(argc, argv, rclcpp::InitOptions(rcutils_get_default_allocator()),
                 rclcpp::SignalHandlerOptions::All);
    TakeLibraryOutputIntoTheLog();
    node = std::make_shared<RosCommunication>(hooks.devices);
  } catch (const std::exception& error) {
    VARDEK_ERROR("can not start ros: {}", error.what());
    return -1;
  }
  if (!node->Init(*config_dir, *use_sim)) {
    VARDEK_INFO("init ros centre failed");
    return -1;
  }
  Spin(node, hooks);
  // ROS 2's shutdown gave SIGINT and SIGTERM back to their default action: a second one during
  // the teardown still writes the queued lines.
  vardek::Logger::Instance().InstallSignalDrain();
  if (const int status = EndNode(*node); status != 0) std::_Exit(status);
  vardek::Logger::Instance().Flush(kLogFlushLimit);
  return 0;
}

int EndNode(RosCommunication& node, std::chrono::milliseconds limit) {
  const std::vector<std::string> running =
      node.StopAndJoinThreads(std::chrono::steady_clock::now() + limit);
  if (running.empty()) return 0;
  VARDEK_ERROR("threads not ended {} ms after the node's stop: {}; the process ends without them",
               limit.count(), fmt::join(running, ", "));
  vardek::Logger::Instance().Flush(kLogFlushLimit);
  return kThreadsLeftStatus;
}

}  // namespace orvis::arm_control::ros_centre
