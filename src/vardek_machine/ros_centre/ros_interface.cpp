#include <sched.h>
#include <chrono>

#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/guarded_step.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/driver_utils.h"

namespace orvis::arm_control::ros_centre {

namespace {

constexpr size_t kPublisherDepth = 10;
constexpr auto kTransformCacheTime = std::chrono::seconds(10);
constexpr int kForceSensorPriority = 20;

}  // namespace

bool RosCommunication::InitHandle() {
  return RunGuarded("create the ros interface", [this] {
    CreateTransformListener();
    CreateVelocityPublisher();
    CreateCallbackGroups();
    CreateStatePublishers();
    CreateJointAndChassisActionServer();
    return true;
  });
}

void RosCommunication::CreateTransformListener() {
  tf_buffer_ = std::make_shared<tf2_ros::Buffer>(get_clock(), kTransformCacheTime);
  tf_listener_ = std::make_shared<tf2_ros::TransformListener>(*tf_buffer_);
}

void RosCommunication::CreateVelocityPublisher() {
  cmd_vel_pub_ = create_publisher<geometry_msgs::msg::Twist>(param_.cmd_vel_name, kPublisherDepth);
}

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
  machine::utility::set_thread_priority(force_sensor_thread_, kForceSensorPriority, SCHED_RR);
}

void RosCommunication::StartStatePublishThread() {
  state_thread_ = std::thread(&RosCommunication::StatePublishThread, this);
}

bool RosCommunication::InitChassisTracker() {
  mpc_tracker_ = std::make_shared<machine::MPCTrajectoryTracker>();
  const auto config =
      machine::MPCTrajectoryTracker::MPCConfig::loadFromYaml(param_.chassis_control_config_path);
  if (!mpc_tracker_->Initialize(config)) {
    VARDEK_ERROR("Failed to initialize MPC tracker");
    return false;
  }
  VARDEK_INFO("MPC tracker initialized successfully");
  return true;
}

bool RosCommunication::InitVisualizer() {
  visualizer_ = std::make_shared<utils::TrajectoryVisualizer>(shared_from_this());
  if (!visualizer_->Initialize("map")) {
    VARDEK_ERROR("Failed to initialize trajectory visualizer");
    return false;
  }
  VARDEK_INFO("Trajectory visualizer initialized successfully");
  return true;
}

}  // namespace orvis::arm_control::ros_centre
