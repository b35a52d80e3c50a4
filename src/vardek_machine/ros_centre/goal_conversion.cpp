/*
 * Turns a FollowJointTrajectory goal into the machine's trajectory record in two steps that share
 * one convention: header.frame_id carries YAML text with the force type, and each point's effort
 * vector carries the force parameters. FixTrajectoryWithForceConfig writes both from a stored
 * configuration; ToMachineTrajectory reads them back, checks the sizes and splits the efforts into
 * force, stiffness and damping. A change to the effort layout therefore has to be made in both
 * functions and in the size constants.
 */
#include "vardek_machine/ros_centre/goal_conversion.h"

#include <yaml-cpp/yaml.h>

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/yaml_input_guard.h"

namespace orvis::arm_control::ros_centre {

namespace {

using machine::MachineBase;

constexpr std::size_t kJointCount = 6;
constexpr std::size_t kCartesianValues = 6;
// Effort layouts: joint force has six force values and six stiffnesses (12); Cartesian force has
// six force values, two stiffnesses and two dampings (6 + 2 + 2 = 10).
constexpr std::size_t kJointForceEfforts = 12;
constexpr std::size_t kCartesianForceEfforts = 10;
constexpr double kDefaultStiffness = 1500.0;
constexpr double kCartesianDamping = 200.0;
constexpr double kMinForceNorm = 1.0;

// The frame_id text that selects Cartesian force in the tool frame.
std::string CartesianForceParameters() {
  YAML::Node root;
  root["force_paras"]["force_type"] = static_cast<int>(MachineBase::ForceType::cartesian_tool);
  YAML::Emitter out;
  out << root;
  return out.c_str();
}

// The force type that the YAML text of `parameters` gives: none when it names no type, and,
// with an INFO line, when the text is too large or deep to parse or cannot be read.
MachineBase::ForceType ReadForceType(const std::string& parameters) {
  try {
    if (CheckYamlInput(parameters)) {
      const YAML::Node root = YAML::Load(parameters);
      // The first test shields the second: subscripting a missing node throws, which would end in
      // the catch block and its INFO line.
      if (!root["force_paras"] || !root["force_paras"]["force_type"]) {
        return MachineBase::ForceType::none;
      }
      const int force_type = root["force_paras"]["force_type"].as<int>();
      VARDEK_INFO("force type is: {}", force_type);
      // Any integer passes this cast; ToMachineTrajectory then treats whatever is neither joint
      // nor none as Cartesian.
      return static_cast<MachineBase::ForceType>(force_type);
    }
  } catch (const YAML::Exception&) {
  }
  VARDEK_INFO("no force type input, use force_type_none");
  return MachineBase::ForceType::none;
}

double Seconds(int32_t sec, uint32_t nanosec) { return sec + nanosec * 1e-9; }

}  // namespace

bool FixTrajectoryWithForceConfig(
    const control_msgs::action::FollowJointTrajectory::Goal& goal,
    const std::shared_ptr<const RosCommunication::ForceConfig>& config,
    trajectory_msgs::msg::JointTrajectory& fixed) {
  // Copied before any test, so that each early return hands on the goal's own trajectory.
  fixed = goal.trajectory;
  if (!config) {
    VARDEK_INFO("no need force config");
    return true;
  }
  if (config->mode != 1) {
    VARDEK_INFO("no need force config, no need force type cat");
    return true;
  }
  std::vector<double> force = config->cat_force;
  if (force.size() != kCartesianValues) force.assign(kCartesianValues, 0.0);
  if (config->dir < 0 || config->dir > 2) {
    VARDEK_INFO("force dir is {} not in range (0,2)", config->dir);
    return true;
  }
  const auto dir = static_cast<std::size_t>(config->dir);
  // The configured axis overrides what cat_force held there; the other five values stay.
  force[dir] = static_cast<double>(config->force);
  std::vector<double> stiffness = config->cat_stiff;
  if (stiffness.size() != kCartesianValues) {
    stiffness.assign(kCartesianValues, kDefaultStiffness);
    stiffness[dir] = 0.0;
  }
  const Eigen::Vector3d linear_force(force[0], force[1], force[2]);
  // Only the three linear components count, so torques alone also end here. The test keeps a zero
  // vector away from normalized() below.
  if (linear_force.norm() < kMinForceNorm) {
    VARDEK_INFO("force norm is too small less than 1");
    return true;
  }
  const Eigen::Vector3d along = linear_force.normalized();
  const Eigen::Vector3d linear_stiffness(stiffness[0], stiffness[1], stiffness[2]);
  const double stiffness_along = linear_stiffness.dot(along);
  // Removing the part along the force leaves the perpendicular part. With default stiffness, dir 2
  // and force 10 on otherwise zero values, the stiffness is (1500, 1500, 0) and the direction (0,
  // 0, 1), which gives 0 along, about 2121.3 across and the efforts {0, 0, 10, 0, 0, 0, 0, 2121.3,
  // 200, 200}.
  const double stiffness_across = (linear_stiffness - stiffness_along * along).norm();

  fixed.header.frame_id = CartesianForceParameters();
  std::vector<double> efforts = force;
  efforts.insert(efforts.end(),
                 {stiffness_along, stiffness_across, kCartesianDamping, kCartesianDamping});
  for (trajectory_msgs::msg::JointTrajectoryPoint& point : fixed.points) point.effort = efforts;
  return true;
}

bool ToMachineTrajectory(const trajectory_msgs::msg::JointTrajectory& trajectory,
                         MachineBase::Trajectories& trajectories) {
  VARDEK_INFO("paras is: {}", trajectory.header.frame_id);
  trajectories.force_type = ReadForceType(trajectory.header.frame_id);
  const MachineBase::ForceType force_type = trajectories.force_type;
  const bool joint_force = force_type == MachineBase::ForceType::joint;
  const bool cartesian_force = !joint_force && force_type != MachineBase::ForceType::none;

  if (trajectory.points.empty()) {
    VARDEK_ERROR("trajectory has no points");
    return false;
  }
  const trajectory_msgs::msg::JointTrajectoryPoint& first = trajectory.points.front();
  if (joint_force && first.effort.size() != kJointForceEfforts) {
    VARDEK_ERROR("invalid input, force type use force joint but effort len not equal to 12");
    return false;
  }
  if (cartesian_force && first.effort.size() != kCartesianForceEfforts) {
    VARDEK_ERROR("invalid input, force type cat use force but effort len not equal to 10");
    return false;
  }
  if (first.positions.size() != kJointCount) {
    VARDEK_ERROR("only support joint num {}", first.positions.size());
    return false;
  }
  // The checks above looked at the first point only; equal sizes extend them to every point, and
  // the iterator offsets below depend on that.
  for (const trajectory_msgs::msg::JointTrajectoryPoint& point : trajectory.points) {
    if (point.positions.size() != first.positions.size() ||
        point.effort.size() != first.effort.size()) {
      VARDEK_ERROR("traj joint num or effort num in each point not equal");
      return false;
    }
  }

  trajectories.start_time = Seconds(trajectory.header.stamp.sec, trajectory.header.stamp.nanosec);
  // Copying starts after the last check, so a refused trajectory adds no partial list of points.
  // Without a force type the efforts are ignored, whatever their common size.
  for (const trajectory_msgs::msg::JointTrajectoryPoint& point : trajectory.points) {
    MachineBase::SingleTrajectoryPoint machine_point;
    machine_point.joint = point.positions;
    const auto effort = point.effort.begin();
    if (joint_force || cartesian_force) {
      machine_point.cat_force_torque.assign(effort, effort + kCartesianValues);
    }
    if (joint_force) machine_point.stiff.assign(effort + kCartesianValues, point.effort.end());
    if (cartesian_force) {
      // Efforts 6 and 7 are the stiffness along and across the force, 8 and 9 the damping.
      machine_point.stiff.assign(effort + kCartesianValues, effort + kCartesianValues + 2);
      machine_point.dumping.assign(effort + kCartesianValues + 2, point.effort.end());
    }
    machine_point.time_from_start =
        Seconds(point.time_from_start.sec, point.time_from_start.nanosec);
    trajectories.points.push_back(std::move(machine_point));
  }
  return true;
}

}  // namespace orvis::arm_control::ros_centre
