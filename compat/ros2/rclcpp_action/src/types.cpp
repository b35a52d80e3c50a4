/*
 * Writes a goal id as lowercase hex, high half of each byte first, so 0x0a becomes "0a".
 */
#include "rclcpp_action/types.hpp"

namespace rclcpp_action {

std::string to_string(const GoalUUID& goal_id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(goal_id.size() * 2);
  for (uint8_t byte : goal_id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace rclcpp_action
