/*
 * Runs the arm's part of a joint-and-chassis goal in one of two ways. One samples the end-effector
 * path by elapsed time, moves each pose from the map into the arm base frame and solves inverse
 * kinematics for it; the other converts the joint trajectory and hands it whole to the machine on
 * a second thread. Both watch chassis_cancel_, which the chassis loop shares, and both leave their
 * result in execution_state_ as completed, stopped or failed.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <Eigen/Geometry>

#include "tf2/exceptions.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/goal_conversion.h"
#include "vardek_machine/ros_centre/joint_and_chassis_outcome.h"
#include "vardek_machine/ros_centre/path_interpolation.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/step_timer.h"
#include "vardek_machine/utility/vector_log.h"

namespace orvis::arm_control::ros_centre {

namespace {

constexpr double kArmPathPeriod = 0.02;  // seconds
constexpr char kArmBaseFrame[] = "arm_base_link";
constexpr char kMapFrame[] = "map";
constexpr auto kMovePoll = std::chrono::milliseconds(10);

// The homogeneous matrix of a pose: rotation of its quaternion as given, translation in metres.
Eigen::Matrix4d PoseMatrix(const geometry_msgs::msg::Pose& pose) {
  // Starting from the identity supplies the bottom row 0, 0, 0, 1, which the two block writes do
  // not touch.
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
  const auto& q = pose.orientation;
  // Eigen's constructor takes w first, while the ROS message lists it last. The result is a true
  // rotation only for a quaternion of unit length.
  matrix.block<3, 3>(0, 0) = Eigen::Quaterniond(q.w, q.x, q.y, q.z).toRotationMatrix();
  matrix.block<3, 1>(0, 3) = Eigen::Vector3d(pose.position.x, pose.position.y, pose.position.z);
  return matrix;
}

}  // namespace

// The sample time comes from the clock and not from a cycle count, so after a slow cycle the next
// sample jumps ahead instead of falling behind the path. The result is stored once, after the loop
// has ended.
void RosCommunication::ExecuteChassisTrajectoryArm6Dof(
    std::shared_ptr<JointAndChassisGoalHandle> goal_handle) {
  VARDEK_INFO("Into ExecuteChassisTrajectoryArm6Dof");
  if (!goal_handle) {
    VARDEK_ERROR("Invalid goal handle");
    execution_state_ = kArmFailed;
    return;
  }
  const std::shared_ptr<const JointAndChassis::Goal> goal = goal_handle->get_goal();
  const auto& points = goal->end_effector_trajectory.points;
  // This check must come before points.back(), which is undefined on an empty list.
  if (points.empty()) {
    VARDEK_ERROR("Arm 6dof trajectory is empty");
    execution_state_ = kArmFailed;
    return;
  }
  const double duration = ToSeconds(points.back().time_from_start);
  VARDEK_INFO("Arm 6dof trajectory has {} points, total duration: {:.3f}s", points.size(),
              duration);

  // Leaving through the loop condition, on cancel or ROS shutdown, needs no further assignment: it
  // counts as stopped.
  int32_t outcome = kArmStopped;
  const auto run_start = std::chrono::steady_clock::now();
  while (rclcpp::ok() && !chassis_cancel_) {
    const auto cycle_start = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(cycle_start - run_start).count();
    // The first cycle past the end finishes without solving. With a duration of 1.00 s and cycles
    // at 0.99 and 1.01, the sample at 0.99 is the last one solved.
    if (elapsed > duration) {
      VARDEK_INFO("Trajectory completed after {:.3f}s", elapsed);
      outcome = kArmCompleted;
      break;
    }
    if (!SolveArmPathAt(*goal, elapsed)) {
      // The chassis loop tests the same flag, so a failed arm solve also stops the base.
      chassis_cancel_ = true;
      outcome = kArmFailed;
      break;
    }
    const double cycle_time =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cycle_start).count();
    // Work of 5 ms leaves 15 ms to sleep; work of 23 ms leaves -3 ms, which logs a warning and
    // starts the next cycle at once.
    const double remaining = kArmPathPeriod - cycle_time;
    if (remaining >= 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
    } else {
      VARDEK_WARN(
          "ExecuteChassisTrajectoryArm6Dof loop execution time {:.6f}s exceeded loop period "
          "{:.6f}s by {:.6f}s",
          cycle_time, kArmPathPeriod, -remaining);
    }
  }
  VARDEK_INFO("ExecuteChassisTrajectoryArm6Dof completed");
  execution_state_ = outcome;
}

// False means that no transform arrived in time, that the pose could not be transformed, or that
// no solution was found; the caller ends the run on each of these.
bool RosCommunication::SolveArmPathAt(const JointAndChassis::Goal& goal, double elapsed) {
  geometry_msgs::msg::TransformStamped transform;
  try {
    const machine::utility::StepTimer lookup;
    // The target frame comes first, so the result takes map coordinates into the arm base frame.
    // It is looked up anew for each sample because the base may be moving, and the wait for it
    // counts against the cycle time.
    transform =
        tf_buffer_->lookupTransform(kArmBaseFrame, kMapFrame, now(),
                                    rclcpp::Duration(joint_and_chassis_limits_.arm_transform_wait));
    lookup.Report("TransformLookup");
  } catch (const tf2::TransformException& error) {
    VARDEK_WARN("Failed to get transform from map to arm_base_link: {}", error.what());
    return false;
  }

  const geometry_msgs::msg::Pose pose =
      InterpolateEndEffectorPose(goal.end_effector_trajectory, elapsed);
  // The seed is taken at the same elapsed time as the pose, so the two belong to the same moment
  // of the goal.
  const std::vector<double> seed = InterpolateJointPositions(goal.joint_trajectory, elapsed);
  VARDEK_INFO("Joint positions at {:.3f}s:", elapsed);
  machine::utility::vardekLogInfoStd("  ", seed);

  try {
    geometry_msgs::msg::PoseStamped in_map;
    in_map.header.stamp = transform.header.stamp;
    in_map.header.frame_id = goal.end_effector_trajectory.header.frame_id;
    in_map.pose = pose;
    geometry_msgs::msg::PoseStamped in_arm_base;
    // doTransform applies the transform without comparing frame names, so the trajectory's
    // coordinates must already be in the map frame, whatever its header says.
    tf2::doTransform(in_map, in_arm_base, transform);
    const auto& target = in_arm_base.pose.position;
    VARDEK_INFO(
        "End effector at {:.3f}s: map({:.3f}, {:.3f}, {:.3f}) -> arm_base_link({:.3f}, {:.3f}, "
        "{:.3f})",
        elapsed, pose.position.x, pose.position.y, pose.position.z, target.x, target.y, target.z);

    std::vector<double> solution;
    const machine::utility::StepTimer solve;
    const bool solved =
        machine_->SolveInverseKinematics(PoseMatrix(in_arm_base.pose), seed, solution);
    // Reported before the result is tested, so failed solves are timed as well.
    solve.Report("InverseKinematics");
    if (!solved) {
      VARDEK_WARN("Failed to solve inverse kinematics at {:.3f}s", elapsed);
      return false;
    }
    VARDEK_INFO("IK solution at {:.3f}s: [{:.3f}]", elapsed, fmt::join(solution, ", "));
    return true;
  } catch (const tf2::TransformException& error) {
    VARDEK_WARN("Failed to transform pose from map to arm_base_link: {}", error.what());
    return false;
  }
}

void RosCommunication::ExecuteChassisTrajectoryArm(
    std::shared_ptr<JointAndChassisGoalHandle> goal_handle) {
  VARDEK_INFO("Into ExecuteChassisTrajectoryArm");
  if (!goal_handle) {
    VARDEK_ERROR("Invalid goal handle");
    execution_state_ = kArmFailed;
    return;
  }
  const std::shared_ptr<const JointAndChassis::Goal> goal = goal_handle->get_goal();
  MachineBase::Trajectories trajectories;
  const machine::utility::StepTimer conversion;
  if (!ToMachineTrajectory(goal->joint_trajectory, trajectories)) {
    VARDEK_ERROR("trajectory to inner struct failed");
    execution_state_ = kArmFailed;
    return;
  }
  conversion.Report("ToMachineTrajectory");

  // Cleared before the launch and not after it, so that this reset cannot wipe out a cancel raised
  // while the move is running.
  machine_->SetCancelFlag(false);
  // The launch policy is needed: a deferred task would never become ready in the polling loop. The
  // lambda borrows `trajectories` by reference, so this function must not return before the move
  // has ended.
  std::future<bool> move =
      std::async(std::launch::async, [&] { return machine_->MoveIt(trajectories); });
  // The joint-and-chassis cancel flag ends the move as a cancel request would.
  bool stopped = false;
  // Cancelling only asks the move to end; the loop goes on polling every 10 ms until MoveIt
  // returns. `stopped` limits CancelTrajectory to one call.
  while (move.wait_for(kMovePoll) != std::future_status::ready) {
    if (!stopped && chassis_cancel_) {
      stopped = true;
      machine_->CancelTrajectory();
    }
  }
  const bool moved = move.get();
  machine_->SetCancelFlag(false);
  StopForceRecording();

  // Cancellation is tested before the move's result, so a move that returns false because it was
  // cancelled is reported as stopped and not as failed.
  if (stopped || goal_handle->is_canceling()) {
    execution_state_ = kArmStopped;
  } else if (!moved) {
    VARDEK_ERROR("move it failed");
    execution_state_ = kArmFailed;
  } else {
    VARDEK_INFO("MoveIt completed");
    VARDEK_INFO("ExecuteChassisTrajectoryArm completed");
    execution_state_ = kArmCompleted;
  }
}

}  // namespace orvis::arm_control::ros_centre
