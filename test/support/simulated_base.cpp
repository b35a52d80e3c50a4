/*
 * Simulates a mobile base over ROS: it takes velocity commands from /cmd_vel, integrates them into
 * a planar pose and broadcasts that pose as a transform. One thread spins the node and stores
 * commands, a second one steps the pose at a fixed period, and both share the pose, the latest
 * command and the history under one mutex. The arm's mount is published once as a static
 * transform.
 */
#include "simulated_base.h"

#include <cmath>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "spin_stopper.h"

namespace test_support {

namespace {

constexpr auto kBroadcastPeriod = std::chrono::milliseconds(20);

geometry_msgs::msg::TransformStamped Transform(const builtin_interfaces::msg::Time& stamp,
                                               const char* parent, const char* child) {
  geometry_msgs::msg::TransformStamped transform;
  transform.header.stamp = stamp;
  transform.header.frame_id = parent;
  transform.child_frame_id = child;
  // A unit w with the other parts zero is the identity rotation; the default message would not be
  // relied on for that.
  transform.transform.rotation.w = 1.0;
  return transform;
}

}  // namespace

SimulatedBase::SimulatedBase(const PlanarPose& start)
    : pose_(start),
      last_step_(std::chrono::steady_clock::now()),
      node_(std::make_shared<rclcpp::Node>("simulated_base")) {
  subscription_ = node_->create_subscription<geometry_msgs::msg::Twist>(
      "/cmd_vel", 100, [this](const geometry_msgs::msg::Twist& twist) { Receive(twist); });
  broadcaster_ = std::make_unique<tf2_ros::TransformBroadcaster>(*node_);
  static_broadcaster_ = std::make_unique<tf2_ros::StaticTransformBroadcaster>(*node_);
  geometry_msgs::msg::TransformStamped mount =
      Transform(node_->now(), "base_footprint", "arm_base_link");
  mount.transform.translation.x = kArmMountX;
  mount.transform.translation.z = kArmMountZ;
  static_broadcaster_->sendTransform(mount);
  // Gives listeners a first map transform before either thread runs.
  Step();
  executor_ = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  executor_->add_node(node_);
  spinner_ = std::thread([executor = executor_] { executor->spin(); });
  stepper_ = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      // The deadline advances by a fixed period instead of being taken from the present time, so
      // delays do not add up; after a late step the following ones run at once until the schedule
      // is met.
      next += kBroadcastPeriod;
      if (stop_cv_.wait_until(lock, next, [&] { return stopping_; })) break;
      // Step takes the same non-recursive mutex, so it has to be free here.
      lock.unlock();
      Step();
      lock.lock();
      ++steps_;
      // The constructor waits on this condition variable too, for the first counted step.
      stop_cv_.notify_all();
    }
  });
  // Back once the thread broadcasts at its rate: it can start late on a loaded machine.
  std::unique_lock<std::mutex> lock(mutex_);
  // After ten seconds construction goes on even if no step was counted.
  stop_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return steps_ > 0; });
}

SimulatedBase::~SimulatedBase() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // The stepper ends first, so nothing broadcasts through the node while its executor is being
  // stopped.
  stepper_.join();
  StopSpinning(*executor_, spinner_);
}

PlanarPose SimulatedBase::Pose() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pose_;
}

std::vector<geometry_msgs::msg::Twist> SimulatedBase::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void SimulatedBase::Receive(const geometry_msgs::msg::Twist& twist) {
  std::lock_guard<std::mutex> lock(mutex_);
  latest_ = twist;
  commands_.push_back(twist);
}

// Moves the pose by the time measured since the last step, so a late step covers a longer way. The
// latest command stays in force until another arrives; without one the base stands still.
void SimulatedBase::Step() {
  geometry_msgs::msg::TransformStamped transform = Transform(node_->now(), "map", "base_footprint");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - last_step_).count();
    last_step_ = now;
    const double cos_yaw = std::cos(pose_.yaw);
    const double sin_yaw = std::sin(pose_.yaw);
    // Velocities are given in the base's frame and turned into the map frame by the yaw from
    // before this step. At a yaw of 90 degrees, 1 m/s forward for 0.02 s adds 0.02 m to y and
    // nothing to x.
    pose_.x += (latest_.linear.x * cos_yaw - latest_.linear.y * sin_yaw) * dt;
    pose_.y += (latest_.linear.x * sin_yaw + latest_.linear.y * cos_yaw) * dt;
    pose_.yaw += latest_.angular.z * dt;
    transform.transform.translation.x = pose_.x;
    transform.transform.translation.y = pose_.y;
    // A rotation about z as a quaternion uses half the angle: a yaw of 180 degrees gives z = 1 and
    // w = 0.
    transform.transform.rotation.z = std::sin(pose_.yaw / 2);
    transform.transform.rotation.w = std::cos(pose_.yaw / 2);
  }
  broadcaster_->sendTransform(transform);
}

}  // namespace test_support
