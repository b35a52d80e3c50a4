// What the libraries under the node would write to standard output or error, taken into the
// node's log: the ROS layer's messages (a reply dropped because its client has gone, a sample
// dropped, a transform refused) as log lines at their severity, "[<name>]: <message>", and the
// arm client library's console lines (a robot's log before its first connection, the logging
// library's error reports) as they are, at their level, dropped and counted like any line when
// the log's queue is full. No goal or teardown waits on a terminal or a pipe for them.
#pragma once

namespace orvis::arm_control::ros_centre {

// For the rest of the process; after rclcpp::init, which may set the ROS layer's output.
void TakeLibraryOutputIntoTheLog();

}  // namespace orvis::arm_control::ros_centre
