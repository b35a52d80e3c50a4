/*
 * Builds the node's ROS interface and background workers in two stages, each run under a guard
 * that reports failure as false. InitHandle creates everything other nodes can reach: publishers,
 * services, action servers, subscriptions and the tool-status timer. InitOther, which start-up
 * calls next, creates the queues, starts the sensor and state threads, and sets up the chassis
 * tracker and visualiser. The callback group chosen for each entry point decides which requests
 * can hold each other back. The order within both stages matters, because later steps use members
 * that earlier ones fill.
 */
#include <sched.h>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/guarded_step.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/driver_utils.h"

namespace orvis::arm_control::ros_centre {

namespace {

constexpr size_t kPublisherDepth = 10;
// Transforms older than this leave the buffer, so a lookup for an earlier time fails.
constexpr auto kTransformCacheTime = std::chrono::seconds(10);
constexpr int kForceSensorPriority = 20;
constexpr auto kToolStatusPeriod = std::chrono::milliseconds(20);
// Only the newest message is kept: if three joint targets arrive while a handler is busy, the next
// call gets the third and the first two are dropped.
constexpr size_t kSubscriptionDepth = 1;

}  // namespace

// CreateCallbackGroups must run before the timer and the services: rclcpp takes a null group as
// the node's default one, so the e-stop would silently lose its separate group. An invalid topic
// or service name makes rclcpp throw, which the guard turns into false.
bool RosCommunication::InitHandle() {
  return RunGuarded("create the ros interface", [this] {
    CreateTransformListener();
    CreateVelocityPublisher();
    CreateCallbackGroups();
    CreateStatePublishers();
    CreateToolStatusTimer();
    CreateArmServices();
    CreateFollowJointTrajectoryActionServer();
    CreateJointAndChassisActionServer();
    CreateConfigServices();
    CreateSubscriptions();
    CreateJogService();
    return true;
  });
}

// The listener holds a reference to the buffer, so the buffer is made first and must outlive it;
// the member order in the class destroys the listener first.
void RosCommunication::CreateTransformListener() {
  tf_buffer_ = std::make_shared<tf2_ros::Buffer>(get_clock(), kTransformCacheTime);
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*tf_buffer_);
}

void RosCommunication::CreateVelocityPublisher() {
  cmd_vel_pub_ = create_publisher<geometry_msgs::msg::Twist>(param_.cmd_vel_name, kPublisherDepth);
}

// The node itself keeps only weak references to its groups, so callback_groups_ is what keeps them
// alive. Groups can run in parallel only under a multi-threaded executor.
void RosCommunication::CreateCallbackGroups() {
  for (rclcpp::CallbackGroup::SharedPtr& group : callback_groups_) {
    group = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
  }
}

void RosCommunication::CreateStatePublishers() {
  joint_state_pub_ =
      create_publisher<sensor_msgs::msg::JointState>(param_.joint_state_name, kPublisherDepth);
  drag_button_pub_ =
      create_publisher<std_msgs::msg::Bool>(param_.drag_button_status_name, kPublisherDepth);
  force_torque_cat_pub_ = create_publisher<geometry_msgs::msg::WrenchStamped>(
      param_.force_torque_cat_name, kPublisherDepth);
  force_torque_ext_pub_ =
      create_publisher<sensor_msgs::msg::JointState>(param_.force_torque_ext_name, kPublisherDepth);
  tool_status_pub_ = create_publisher<ToolStatus>(param_.tool_status_name, kPublisherDepth);
}

// ServiceT cannot be deduced from the handler's type, so each caller names it.
template <typename ServiceT>
typename rclcpp::Service<ServiceT>::SharedPtr RosCommunication::CreateService(
    const std::string& name, ServiceHandler<ServiceT> handler, CallbackGroupIndex group) {
  // The response goes out when the handler returns, so a handler that blocks for a whole move
  // occupies its group for that long.
  return create_service<ServiceT>(
      name,
      [this, handler](const std::shared_ptr<typename ServiceT::Request> request,
                      std::shared_ptr<typename ServiceT::Response> response) {
        (this->*handler)(request, response);
      },
      rmw_qos_profile_services_default, callback_groups_[group]);
}

template <typename MessageT>
typename rclcpp::Subscription<MessageT>::SharedPtr RosCommunication::CreateSubscription(
    const std::string& topic, void (RosCommunication::*handler)(const std::shared_ptr<MessageT>&)) {
  // Without a group in the options, the handlers share the node's default group and run one at a
  // time.
  return create_subscription<MessageT>(
      topic, rclcpp::QoS(kSubscriptionDepth),
      [this, handler](std::shared_ptr<MessageT> message) { (this->*handler)(message); });
}

void RosCommunication::CreateToolStatusTimer() {
  tool_status_timer_ = create_wall_timer(
      kToolStatusPeriod, std::bind(&RosCommunication::ToolStatusTimerCallBack, this),
      callback_groups_[kTimerGroup]);
}

void RosCommunication::CreateArmServices() {
  continuous_service_ = CreateService<std_srvs::srv::SetBool>(
      param_.continuous_service_name, &RosCommunication::ContinuousServiceCall, kContinuousGroup);
  e_stop_service_ = CreateService<std_srvs::srv::SetBool>(
      param_.e_stop_service_name, &RosCommunication::EStopServiceCall, kEStopGroup);
  drag_service_ = CreateService<std_srvs::srv::SetBool>(
      param_.drag_service_name, &RosCommunication::DragServiceCall, kServicesGroup);
  ctrl_tool_service_ = CreateService<vardek_protocol::srv::CtrlTool>(
      param_.ctrl_tool_service_name, &RosCommunication::CtrlToolServiceCall, kServicesGroup);
  // Blocks for the whole force move, so a drag, tool, DH or configuration request arriving
  // meanwhile is answered only after it ends.
  force_p2p_service_ = CreateService<vardek_protocol::srv::ArmSingleForcePosCtrlParas>(
      param_.force_p2p_service_name, &RosCommunication::ForceP2PServiceCall, kServicesGroup);
  dh_para_service_ = CreateService<vardek_protocol::srv::ArmdhParas>(
      param_.dh_para_service, &RosCommunication::DHServiceCall, kServicesGroup);
  move_j_service_ = CreateService<vardek_protocol::srv::OneObjectiveJoint>(
      param_.move_j_service_name, &RosCommunication::MoveJServiceCall, kJointMoveGroup);
}

void RosCommunication::CreateConfigServices() {
  arm_config_set_service_ = CreateService<vardek_arm_perception_srvs::srv::ArmPerceptionCommon>(
      param_.arm_config_set_service_name, &RosCommunication::ArmConfigSetServiceCall,
      kServicesGroup);
  force_config_service_ = CreateService<vardek_protocol::srv::ArmSingleForcePosCtrlParas>(
      param_.force_config_service_name, &RosCommunication::ArmForceConfigServiceCall,
      kServicesGroup);
  force_enable_service_ = CreateService<std_srvs::srv::SetBool>(
      param_.force_enable_service_name, &RosCommunication::ArmForceEnableServiceCall,
      kServicesGroup);
}

void RosCommunication::CreateSubscriptions() {
  continuous_control_sub_ = CreateSubscription<sensor_msgs::msg::JointState>(
      param_.continuous_control_topic, &RosCommunication::ContinuousControlCallBack);
  motor_speed_sub_ = CreateSubscription<std_msgs::msg::UInt16>(
      param_.motor_speed_topic, &RosCommunication::MotorSpeedCallBack);
  motor_angle_sub_ = CreateSubscription<std_msgs::msg::Float32>(
      param_.motor_angle_topic, &RosCommunication::MotorAngleCallBack);
}

void RosCommunication::CreateJogService() {
  // Sharing the group of the joint move makes a jog request wait until a running joint move has
  // returned.
  jog_position_move_service_ = CreateService<vardek_protocol::srv::JogPositionMove>(
      param_.jog_position_move_service_name, &RosCommunication::ArmMoveLServiceCall,
      kJointMoveGroup);
}

// The threads run as soon as they are created, so the queues come first. If the tracker or
// visualiser then fails, both threads are already running and end only when the node is stopped
// and joined.
bool RosCommunication::InitOther() {
  return RunGuarded("init the worker threads, the tracker and the visualizer", [this] {
    CreateQueues();
    StartForceSensorThread();
    StartStatePublishThread();
    return InitChassisTracker() && InitVisualizer();
  });
}

void RosCommunication::CreateQueues() {
  tool_status_queue_ = std::make_shared<orvis::utils::BlockingQueue<ToolStatus>>(1);
  force_info_queue_ = std::make_shared<orvis::utils::BlockingQueue<ForceSensorBase::Info>>(1);
}

void RosCommunication::StartForceSensorThread() {
  force_sensor_thread_ = std::thread(&RosCommunication::ForceSensorInfoThread, this);
  // Set after the start because it needs a live thread; the first reads may still run at ordinary
  // priority.
  machine::utility::set_thread_priority(force_sensor_thread_, kForceSensorPriority, SCHED_RR);
}

void RosCommunication::StartStatePublishThread() {
  state_thread_ = std::thread(&RosCommunication::StatePublishThread, this);
}

bool RosCommunication::InitChassisTracker() {
  mpc_tracker_ = std::make_shared<machine::MPCTrajectoryTracker>();
  const auto config =
      machine::MPCTrajectoryTracker::MPCConfig::loadFromYaml(param_.chassis_control_config_path);
  // Neither mpc_arm_control nor mpc_car_control is consulted: a tracker that does not initialise
  // fails the whole start-up, after which Init switches the real arm off.
  if (!mpc_tracker_->Initialize(config)) {
    VARDEK_ERROR("Failed to initialize MPC tracker");
    return false;
  }
  VARDEK_INFO("MPC tracker initialized successfully");
  return true;
}

bool RosCommunication::InitVisualizer() {
  // Throws std::bad_weak_ptr unless a shared pointer already owns the node, so this cannot move
  // into the constructor.
  visualizer_ = std::make_shared<utils::TrajectoryVisualizer>(shared_from_this());
  if (!visualizer_->Initialize("map")) {
    VARDEK_ERROR("Failed to initialize trajectory visualizer");
    return false;
  }
  VARDEK_INFO("Trajectory visualizer initialized successfully");
  return true;
}

}  // namespace orvis::arm_control::ros_centre
