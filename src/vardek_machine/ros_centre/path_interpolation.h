// The arm's prescribed end-effector pose and joint positions at a moment of a joint-and-chassis
// goal, interpolated between the points of its two trajectories. Times are seconds from the
// trajectories' start.
#pragma once

#include <vector>

#include "geometry_msgs/msg/pose.hpp"
#include "trajectory_msgs/msg/joint_trajectory.hpp"
#include "trajectory_msgs/msg/multi_dof_joint_trajectory.hpp"

namespace orvis::arm_control::ros_centre {

// Seconds of a message's time or duration: whole seconds plus nanoseconds.
template <typename Stamp>
double ToSeconds(const Stamp& stamp) {
  return stamp.sec + stamp.nanosec / 1e9;
}

// The pose of the first transform of each point: linear in position, slerp in orientation,
// within the first segment that holds `t` (ends inclusive); a segment of equal times gives
// its later point. Before the first point the first point's pose, at or past the last the
// last point's. The identity pose at the origin for a trajectory without points, or where a
// point in use has no transform.
geometry_msgs::msg::Pose InterpolateEndEffectorPose(
    const trajectory_msgs::msg::MultiDOFJointTrajectory& trajectory, double t);

// The positions between the last point at or before `t` and the next one, over the shorter of
// their two lengths. Before the first point the first point's positions, at or past the last
// the last point's; empty without points.
std::vector<double> InterpolateJointPositions(
    const trajectory_msgs::msg::JointTrajectory& trajectory, double t);

}  // namespace orvis::arm_control::ros_centre
