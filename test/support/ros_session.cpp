/*
 * Ties rclcpp's global state to an object's lifetime; the argv pointers borrow from `arguments`
 * and are needed only during the init call.
 */
#include "ros_session.h"

#include "rclcpp/rclcpp.hpp"

namespace test_support {

RosSession::RosSession(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"node_test"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  rclcpp::init(static_cast<int>(argv.size()), argv.data(), rclcpp::InitOptions(),
               rclcpp::SignalHandlerOptions::None);
}

RosSession::~RosSession() { rclcpp::shutdown(); }

}  // namespace test_support
