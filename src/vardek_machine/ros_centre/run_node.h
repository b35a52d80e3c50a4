// The driver's start-up, from the command line to the end of spinning, as one function that
// the program and programs built around the node share.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "vardek_machine/ros_centre/device_factory.h"
#include "vardek_machine/ros_centre/ros_centre.h"

namespace orvis::arm_control::ros_centre {

struct NodeHooks {
  DeviceFactory devices = DefaultDeviceFactory();
  // Called once the node is ready and added to the executor, before spinning starts: adds
  // further nodes to the same executor, for instance.
  std::function<void(rclcpp::Executor& executor, const std::shared_ptr<RosCommunication>& node)>
      before_spin;
};

// Prints "start mirelo robot", finds the configuration directory in the package share of
// "vardek_tarvo_driver", runs the simulated arm when the robot identity file is absent,
// initialises ROS 2 with the command line, and spins the node on 8 threads until ROS 2 shuts
// down (SIGINT or SIGTERM), whose first step stops every motion of the node. 0 after a normal
// shutdown; -1 when the node cannot start.
//
// The robot identity file is "/etc/vardek/robot_id", or the file that the environment
// variable VARDEK_ROBOT_ID_FILE names; only its existence counts.
//
// The end after spinning is bounded: the node's threads have kThreadEndLimit from its stop to
// end. Past it, one ERROR line names those still running, the log is flushed (for at most 2 s)
// and the process ends at once with kThreadsLeftStatus, releasing nothing that they may use.
int RunNode(int argc, char** argv, const NodeHooks& hooks = NodeHooks());

inline constexpr std::chrono::milliseconds kThreadEndLimit{5000};
inline constexpr int kThreadsLeftStatus = 1;

// The end of a node that has spun: its stop, then its threads joined within `limit`. 0 when all
// ended; otherwise, after the ERROR line and the log's flush, kThreadsLeftStatus, and the node
// must not be released while the process lives.
int EndNode(RosCommunication& node, std::chrono::milliseconds limit = kThreadEndLimit);

}  // namespace orvis::arm_control::ros_centre
