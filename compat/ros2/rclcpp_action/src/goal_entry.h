// One goal in a server's table, shared with the goal's handle. Guarded by the server's mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "action_msgs/msg/goal_info.hpp"
#include "action_msgs/msg/goal_status.hpp"
#include "rmw/types.h"
#include "ros2_compat/transport.hpp"

namespace rclcpp_action {

class ServerGoalHandleBase;

namespace detail {

struct GoalEntry {
  action_msgs::msg::GoalInfo info;
  int8_t status = action_msgs::msg::GoalStatus::STATUS_UNKNOWN;  // until accepted
  std::weak_ptr<ServerGoalHandleBase> handle;
  // Set when the goal ends.
  ros2_compat::MessagePtr result;
  std::chrono::steady_clock::time_point ended_at;
  // get_result requests that wait for the end.
  std::vector<rmw_request_id_t> result_requests;
};

}  // namespace detail
}  // namespace rclcpp_action
