// The ROS 2 client library, initialised for a test's scope with a node's command line.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class RosSession {
 public:
  // rclcpp::init with `arguments` behind a program name, without signal handlers.
  explicit RosSession(const std::vector<std::string>& arguments = {});
  // Shuts the client library down.
  ~RosSession();
  RosSession(const RosSession&) = delete;
  RosSession& operator=(const RosSession&) = delete;
};

}  // namespace test_support
