// SIGINT and SIGTERM handling: the handler only writes the signal number into a pipe, and a
// watcher thread shuts the global context down.
#pragma once

#include "rclcpp/utilities.hpp"

namespace ros2_compat {

void InstallSignalHandlers(rclcpp::SignalHandlerOptions options);
// Restores the previous handlers and stops the watcher; safe when nothing is installed.
void UninstallSignalHandlers();

}  // namespace ros2_compat
