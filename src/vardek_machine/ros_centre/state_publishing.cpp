#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vardek_machine/ros_centre/ros_centre.h"

namespace orvis::arm_control::ros_centre {

namespace {

constexpr double kStatusWait = 0.1;  // seconds; the stop flag is tested at least this often
constexpr double kForceWait = 0.001;

const std::vector<std::string> kJointNames = {"joint1", "joint2", "joint3",
                                              "joint4", "joint5", "joint6"};

// Whole seconds and the nanoseconds of the fraction, both truncated. A time that the message
// cannot hold (not finite, negative, beyond its seconds) gives the zero stamp.
builtin_interfaces::msg::Time ToStamp(double seconds) {
  builtin_interfaces::msg::Time stamp;
  if (!(seconds >= 0.0 && seconds < static_cast<double>(std::numeric_limits<int32_t>::max()))) {
    return stamp;
  }
  const double whole = std::floor(seconds);
  stamp.sec = static_cast<int32_t>(whole);
  stamp.nanosec = static_cast<uint32_t>((seconds - whole) * 1e9);
  return stamp;
}

// Every part marked unfilled; the lists keep their storage.
void MarkStatusUnfilled(machine::MachineBase::Info& info) {
  info.effort.valid = false;
  info.joint.valid = false;
  info.joint_vel.valid = false;
  info.key_state.valid = false;
  info.ext_effort.valid = false;
  info.cat_info.valid = false;
}

}  // namespace

void RosCommunication::StatePublishThread() {
  // Kept across passes, so that each sample is copied into the lists of the one before.
  MachineBase::Info info;
  while (!stop_) {
    // After a time-out every part is invalid and publishes nothing.
    MarkStatusUnfilled(info);
    machine_->GetStatus(info, kStatusWait, true);
    PublishJointState(info);
    PublishForceTorque(info);
  }
}

void RosCommunication::PublishJointState(const MachineBase::Info& info) {
  if (info.joint.valid) {
    auto message = std::make_unique<sensor_msgs::msg::JointState>();
    message->header.stamp = ToStamp(info.time_stamp);
    message->name = kJointNames;
    message->position = info.joint.values;
    if (info.effort.valid) message->effort = info.effort.values;
    if (info.joint_vel.valid) message->velocity = info.joint_vel.values;
    joint_state_pub_->publish(std::move(message));
  }
  if (info.key_state.valid) {
    std_msgs::msg::Bool button;
    button.data = info.key_state.state;
    drag_button_pub_->publish(button);
  }
}

void RosCommunication::PublishForceTorque(const MachineBase::Info& info) {
  if (info.ext_effort.valid) {
    sensor_msgs::msg::JointState torques;
    torques.header.stamp = ToStamp(info.time_stamp);
    torques.effort = info.ext_effort.values;
    force_torque_ext_pub_->publish(torques);
  }
  // The statuses that wait behind this one are not held up for the sensor: a sample that is
  // there goes with this status, a later one with the next.
  ForceSensorBase::Info sample;
  force_info_queue_->TimedPop(sample, machine_->StatusesWaiting() ? 0.0 : kForceWait);
  const ForceSensorBase::CatInfo& measured = sample.cat_info;
  if (!measured.valid || measured.force.size() < 3 || measured.torque.size() < 3) return;
  geometry_msgs::msg::WrenchStamped wrench;
  wrench.header.stamp = ToStamp(sample.time_stamp);
  wrench.wrench.force.x = measured.force[0];
  wrench.wrench.force.y = measured.force[1];
  wrench.wrench.force.z = measured.force[2];
  wrench.wrench.torque.x = measured.torque[0];
  wrench.wrench.torque.y = measured.torque[1];
  wrench.wrench.torque.z = measured.torque[2];
  force_torque_cat_pub_->publish(wrench);
}

}  // namespace orvis::arm_control::ros_centre
