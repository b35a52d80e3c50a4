// Node code includes exactly these headers and makes these calls. This program only has to
// build: it shows that code written against ROS 2 compiles unchanged against the stand-in.
#include <functional>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rcutils/allocator.h"
#include "rmw/qos_profiles.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "vardek_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "vardek_protocol/msg/tool_status.hpp"

namespace {

class ShapedLikeTheDriver : public rclcpp::Node {
 public:
  ShapedLikeTheDriver() : rclcpp::Node("vardek_arm_controller") {}

  bool Init() {
    int tries = declare_parameter<int>("get_angle_try_num", 20);
    std::string name = declare_parameter<std::string>("joint_state_name", "/joint_states");
    if (!get_parameter("get_angle_try_num", tries) || !get_parameter("joint_state_name", name)) {
      return false;
    }
    group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
    joint_state_pub_ = create_publisher<sensor_msgs::msg::JointState>(name, rclcpp::QoS(10));
    cmd_vel_pub_ = create_publisher<geometry_msgs::msg::Twist>("/cmd_vel", 10);
    tool_status_pub_ = create_publisher<vardek_protocol::msg::ToolStatus>("/robot/tool", 10);
    timer_ = create_wall_timer(std::chrono::milliseconds(20),
                               std::bind(&ShapedLikeTheDriver::OnTimer, this), group_);
    e_stop_ = create_service<std_srvs::srv::SetBool>(
        "/robot/estop_service",
        [this](const std::shared_ptr<std_srvs::srv::SetBool::Request> request,
               std::shared_ptr<std_srvs::srv::SetBool::Response> response) {
          OnEStop(request, response);
        },
        rmw_qos_profile_services_default, group_);
    arm_config_ = create_service<vardek_arm_perception_srvs::srv::ArmPerceptionCommon>(
        "/robot/arm_config_set_service",
        [](const std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Request>,
           std::shared_ptr<vardek_arm_perception_srvs::srv::ArmPerceptionCommon::Response>) {},
        rmw_qos_profile_services_default, group_);
    targets_ = create_subscription<sensor_msgs::msg::JointState>(
        "/robot/movj_canfd", rclcpp::QoS(1),
        std::bind(&ShapedLikeTheDriver::OnTarget, this, std::placeholders::_1),
        rclcpp::SubscriptionOptions());
    return true;
  }

 private:
  void OnTimer() {
    auto state = std::make_unique<sensor_msgs::msg::JointState>();
    state->header.stamp = now();
    joint_state_pub_->publish(std::move(state));
    control_msgs::action::FollowJointTrajectory::Feedback feedback;
    (void)feedback.actual.positions.size();
  }
  void OnEStop(const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
               const std::shared_ptr<std_srvs::srv::SetBool::Response>& response) {
    response->success = request->data;
  }
  void OnTarget(const sensor_msgs::msg::JointState::SharedPtr message) {
    (void)message->position.size();
  }

  rclcpp::CallbackGroup::SharedPtr group_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joint_state_pub_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr cmd_vel_pub_;
  rclcpp::Publisher<vardek_protocol::msg::ToolStatus>::SharedPtr tool_status_pub_;
  rclcpp::TimerBase::SharedPtr timer_;
  rclcpp::Service<std_srvs::srv::SetBool>::SharedPtr e_stop_;
  rclcpp::Service<vardek_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr arm_config_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr targets_;
};

}  // namespace

int main(int argc, char** argv) {
  rclcpp::init(argc, argv, rclcpp::InitOptions(rcutils_get_default_allocator()),
               rclcpp::SignalHandlerOptions::All);
  auto node = std::make_shared<ShapedLikeTheDriver>();
  if (!node->Init()) return -1;
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 8, true,
                                                    std::chrono::nanoseconds(-1));
  executor.add_node(node, true);
  executor.spin();
  rclcpp::shutdown();
  return 0;
}
