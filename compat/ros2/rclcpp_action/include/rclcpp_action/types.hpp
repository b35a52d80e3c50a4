// Goal identities and the answers of an action server's callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "action_msgs/msg/goal_info.hpp"
#include "action_msgs/msg/goal_status.hpp"
#include "action_msgs/srv/cancel_goal.hpp"

namespace rclcpp_action {

using GoalUUID = std::array<uint8_t, 16>;
using GoalStatus = action_msgs::msg::GoalStatus;
using GoalInfo = action_msgs::msg::GoalInfo;

// The identity as 16 hexadecimal pairs.
std::string to_string(const GoalUUID& goal_id);

enum class GoalResponse : int8_t { REJECT = 1, ACCEPT_AND_EXECUTE = 2, ACCEPT_AND_DEFER = 3 };

enum class CancelResponse : int8_t { REJECT = 1, ACCEPT = 2 };

// How a goal ended, as its result reports it.
enum class ResultCode : int8_t {
  UNKNOWN = GoalStatus::STATUS_UNKNOWN,
  SUCCEEDED = GoalStatus::STATUS_SUCCEEDED,
  CANCELED = GoalStatus::STATUS_CANCELED,
  ABORTED = GoalStatus::STATUS_ABORTED
};

}  // namespace rclcpp_action
