// Node code includes exactly these headers and makes these calls. This program only has to
// build: it shows that code written against ROS 2 compiles unchanged against the stand-in.
#include <functional>
#include <memory>
#include <string>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "geometry_msgs/msg/pose_stamped.hpp"
#include "geometry_msgs/msg/twist.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "rcutils/allocator.h"
#include "rcutils/logging.h"
#include "rmw/qos_profiles.h"
#include "sensor_msgs/msg/joint_state.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/exceptions.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/transform_listener.h"
#include "vardek_arm_perception_srvs/srv/arm_perception_common.hpp"
#include "vardek_diagnostic_trace/flow_trace.h"
#include "vardek_protocol/action/follow_joint_and_chassis_trajectory.hpp"
#include "vardek_protocol/msg/tool_status.hpp"

namespace {

class ShapedLikeTheDriver : public rclcpp::Node {
 public:
  using FollowJointTrajectory = control_msgs::action::FollowJointTrajectory;
  using GoalHandle = rclcpp_action::ServerGoalHandle<FollowJointTrajectory>;
  using JointAndChassis = vardek_protocol::action::FollowJointAndChassisTrajectory;

  // Only the name is set here. The rest waits for Init, because shared_from_this() throws until a
  // shared_ptr owns the object.
  ShapedLikeTheDriver() : rclcpp::Node("vardek_arm_controller") {}

  // Must be called once the node is held by a shared_ptr, as main does with make_shared. Returns
  // false if a parameter declared here cannot be read back, and then no publisher, service or
  // action server has been created.
  bool Init() {
    tf_buffer_ = std::make_shared<tf2_ros::Buffer>(get_clock(), tf2::durationFromSec(10));
    // The listener writes into the buffer it is given by reference, so the buffer has to exist
    // first.
    tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*tf_buffer_);
    int tries = declare_parameter<int>("get_angle_try_num", 20);
    std::string name = declare_parameter<std::string>("joint_state_name", "/joint_states");
    // Declaring comes first because get_parameter returns false for a name that was not declared.
    // The values read here replace those returned by the declarations.
    if (!get_parameter("get_angle_try_num", tries) || !get_parameter("joint_state_name", name)) {
      return false;
    }
    // The timer and both services share this group, so their callbacks do not overlap even though
    // the executor in main has eight threads. The subscription is created with default options and
    // is not part of the group.
    group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
    joint_state_pub_ = create_publisher<sensor_msgs::msg::JointState>(name, rclcpp::QoS(10));
    // A plain integer is accepted where the line above passes rclcpp::QoS(10); both mean a history
    // depth of 10.
    cmd_vel_pub_ = create_publisher<geometry_msgs::msg::Twist>("/cmd_vel", 10);
    tool_status_pub_ = create_publisher<vardek_protocol::msg::ToolStatus>("/robot/tool", 10);
    // 20 ms gives 50 calls a second.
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
    // With a depth of 1 a slow callback finds only the newest message, and older ones are dropped.
    targets_ = create_subscription<sensor_msgs::msg::JointState>(
        "/robot/movj_canfd", rclcpp::QoS(1),
        std::bind(&ShapedLikeTheDriver::OnTarget, this, std::placeholders::_1),
        rclcpp::SubscriptionOptions());
    using std::placeholders::_1;
    using std::placeholders::_2;
    // This server gets the node as a raw pointer and the next one as a shared_ptr, so both forms
    // of the call are compiled.
    trajectory_server_ = rclcpp_action::create_server<FollowJointTrajectory>(
        this, "/robot/follow_joint_trajectory",
        std::bind(&ShapedLikeTheDriver::HandleGoal, this, _1, _2),
        std::bind(&ShapedLikeTheDriver::HandleCancel, this, _1),
        std::bind(&ShapedLikeTheDriver::HandleAccepted, this, _1),
        rcl_action_server_get_default_options());
    // shared_from_this() is the reason this cannot move into the constructor.
    chassis_server_ = rclcpp_action::create_server<JointAndChassis>(
        shared_from_this(), "/robot/follow_joint_and_chassis_trajectory",
        [](const rclcpp_action::GoalUUID&, std::shared_ptr<const JointAndChassis::Goal>) {
          return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
        },
        [](std::shared_ptr<rclcpp_action::ServerGoalHandle<JointAndChassis>>) {
          return rclcpp_action::CancelResponse::ACCEPT;
        },
        [](std::shared_ptr<rclcpp_action::ServerGoalHandle<JointAndChassis>>) {});
    vardek::trace::FlowTrace::GetInstance().Init("flow_trace.yaml", shared_from_this());
    return true;
  }

 private:
  void OnTimer() {
    auto state = std::make_unique<sensor_msgs::msg::JointState>();
    state->header.stamp = now();
    // Publishing by unique_ptr hands the message over; state is null afterwards and must not be
    // used again.
    joint_state_pub_->publish(std::move(state));
    control_msgs::action::FollowJointTrajectory::Feedback feedback;
    (void)feedback.actual.positions.size();
  }
  void OnEStop(const std::shared_ptr<std_srvs::srv::SetBool::Request>& request,
               const std::shared_ptr<std_srvs::srv::SetBool::Response>& response) {
    response->success = request->data;
  }
  // The callback takes the shared pointer by value, so it holds its own reference to the message
  // while it runs.
  void OnTarget(const sensor_msgs::msg::JointState::SharedPtr message) {
    (void)message->position.size();
  }
  rclcpp_action::GoalResponse HandleGoal(const rclcpp_action::GoalUUID& uuid,
                                         std::shared_ptr<const FollowJointTrajectory::Goal> goal) {
    (void)uuid.size();
    (void)goal->trajectory.joint_names.size();
    return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
  }
  rclcpp_action::CancelResponse HandleCancel(const std::shared_ptr<GoalHandle> goal_handle) {
    // A null handle is rejected; otherwise cancelling is accepted, and HandleAccepted sees that
    // through is_canceling().
    return goal_handle ? rclcpp_action::CancelResponse::ACCEPT
                       : rclcpp_action::CancelResponse::REJECT;
  }
  // Takes the goal to its end inside the callback: feedback first, then one final state, and only
  // then the transform lookup. The thread that calls it is held for that time.
  void HandleAccepted(const std::shared_ptr<GoalHandle> goal_handle) {
    vardek::trace::FlowTrace& trace = vardek::trace::FlowTrace::GetInstance();
    trace.ResetFlow("arm_action_task");
    trace.Trace("arm_action_task", "arm_action", true);
    auto feedback = std::make_shared<FollowJointTrajectory::Feedback>();
    goal_handle->publish_feedback(feedback);
    auto result = std::make_shared<FollowJointTrajectory::Result>();
    // canceled() is a valid transition only from the canceling state, so the state is asked before
    // one of the two endings is chosen.
    if (goal_handle->is_canceling()) {
      goal_handle->canceled(result);
    } else {
      goal_handle->succeed(result);
    }
    trace.CheckFlow("arm_action_task");
    // The goal has already been finished at this point, so a missing transform cannot change its
    // result.
    try {
      // The target frame comes first and the source frame second: the result takes data given in
      // "map" into "arm_base_link". The call may wait up to 50 ms for the transform and throws if
      // it does not arrive.
      auto transform =
          tf_buffer_->lookupTransform("arm_base_link", "map", now(), std::chrono::milliseconds(50));
      tf2::Quaternion rotation;
      // The message type has no matrix conversion of its own, so the rotation is copied into the
      // tf2 type first.
      tf2::fromMsg(transform.transform.rotation, rotation);
      double roll = 0, pitch = 0, yaw = 0;
      // getRPY returns the three angles through its reference arguments, in radians.
      tf2::Matrix3x3(rotation).getRPY(roll, pitch, yaw);
      geometry_msgs::msg::PoseStamped pose, in_arm_frame;
      tf2::doTransform(pose, in_arm_frame, transform);
    } catch (const tf2::TransformException& error) {
      (void)error.what();
    }
  }

  // In ROS 2 a node keeps only weak references to its callback groups, so this member is what
  // keeps the group alive.
  rclcpp::CallbackGroup::SharedPtr group_;
  rclcpp::Publisher<sensor_msgs::msg::JointState>::SharedPtr joint_state_pub_;
  rclcpp::Publisher<geometry_msgs::msg::Twist>::SharedPtr cmd_vel_pub_;
  rclcpp::Publisher<vardek_protocol::msg::ToolStatus>::SharedPtr tool_status_pub_;
  rclcpp::TimerBase::SharedPtr timer_;
  rclcpp::Service<std_srvs::srv::SetBool>::SharedPtr e_stop_;
  rclcpp::Service<vardek_arm_perception_srvs::srv::ArmPerceptionCommon>::SharedPtr arm_config_;
  // The subscription lasts as long as this pointer is held, so it is stored although nothing calls
  // it. The same goes for the timer, the services and the action servers.
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr targets_;
  rclcpp_action::Server<FollowJointTrajectory>::SharedPtr trajectory_server_;
  rclcpp_action::Server<JointAndChassis>::SharedPtr chassis_server_;
  std::shared_ptr<tf2_ros::Buffer> tf_buffer_;
  // Declared after the buffer so that it is destroyed before it; the listener must not outlive the
  // buffer it fills.
  std::shared_ptr<tf2_ros::TransformListener> tf_listener_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialisation has to come before the node is constructed, since a node needs a valid context.
  rclcpp::init(argc, argv, rclcpp::InitOptions(rcutils_get_default_allocator()),
               rclcpp::SignalHandlerOptions::All);
  // The empty handler discards log output. A lambda can be passed here only because it captures
  // nothing and so converts to a plain function pointer.
  rcutils_logging_set_output_handler([](const rcutils_log_location_t*, int, const char*,
                                        rcutils_time_point_value_t, const char*, va_list*) {});
  auto node = std::make_shared<ShapedLikeTheDriver>();
  if (!node->Init()) return -1;
  // Eight threads, yielding before each callback, and a negative timeout, which means waiting for
  // work without a limit.
  rclcpp::executors::MultiThreadedExecutor executor(rclcpp::ExecutorOptions(), 8, true,
                                                    std::chrono::nanoseconds(-1));
  executor.add_node(node, true);
  // Blocks until the context is shut down, for example by the signal handlers installed in
  // rclcpp::init.
  executor.spin();
  rclcpp::shutdown();
  return 0;
}
