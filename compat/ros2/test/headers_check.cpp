// Node code includes exactly these headers; this program only has to build.
#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "vardek_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "vardek_protocol/msg/tool_status.hpp"

int main() {
  control_msgs::action::FollowJointTrajectory::Goal goal;
  vardek_protocol::msg::ToolStatus status;
  vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Request request;
  std_srvs::srv::SetBool::Response response;
  return static_cast<int>(goal.trajectory.points.size() + status.type +
                          request.request_text.size() + response.success);
}
