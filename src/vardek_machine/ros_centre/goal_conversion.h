// Conversion of a FollowJointTrajectory goal into the machine's trajectory record: the stored
// force configuration rewrites the goal's force parameters, then the points are checked and
// copied. Pure functions of their arguments, apart from their log lines.
#pragma once

#include <memory>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "trajectory_msgs/msg/joint_trajectory.hpp"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/ros_centre/force_config.h"

namespace orvis::arm_control::ros_centre {

// Writes the goal's trajectory into `fixed`. A stored Cartesian configuration (mode 1, axis 0-2,
// a force vector of norm 1 or more) replaces its frame_id by force type 1 and the efforts of
// every point by the ten values of that force; anything else passes it on unchanged. Always
// true.
bool FixTrajectoryWithForceConfig(
    const control_msgs::action::FollowJointTrajectory::Goal& goal,
    const std::shared_ptr<const RosCommunication::ForceConfig>& config,
    trajectory_msgs::msg::JointTrajectory& fixed);

// Reads the force type from the YAML text of `header.frame_id` (force_paras: {force_type: n},
// 2 when absent or unreadable) and copies the points into `trajectories`, which the caller has
// just constructed. False, with one ERROR line and no point added, for a trajectory without
// points, points of other than six positions or of unequal sizes, or efforts that do not fit
// the force type (12 for type 0, 10 for every type but 0 and 2).
bool ToMachineTrajectory(const trajectory_msgs::msg::JointTrajectory& trajectory,
                         machine::MachineBase::Trajectories& trajectories);

}  // namespace orvis::arm_control::ros_centre
