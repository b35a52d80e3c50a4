// Errors raised by action clients.
#pragma once

#include <stdexcept>

namespace rclcpp_action::exceptions {

// A goal handle that the client does not track.
class UnknownGoalHandleError : public std::invalid_argument {
 public:
  UnknownGoalHandleError() : std::invalid_argument("Goal handle is not known to this client.") {}
};

}  // namespace rclcpp_action::exceptions
