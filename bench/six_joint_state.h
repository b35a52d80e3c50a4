// The message the ROS 2 latency benchmarks carry: a six-joint JointState.
#pragma once

#include "sensor_msgs/msg/joint_state.hpp"

inline sensor_msgs::msg::JointState SixJoints() {
  sensor_msgs::msg::JointState state;
  state.name = {"joint1", "joint2", "joint3", "joint4", "joint5", "joint6"};
  state.position.assign(6, 0.5);
  state.velocity.assign(6, 0.1);
  state.effort.assign(6, 1.0);
  return state;
}
