/*
 * Runs goals that move the arm and the chassis together. Each accepted goal gets a supervisor
 * thread that first joins the supervisor before it, so one goal at a time owns the part threads,
 * the tracker's path and the shared state flags. The supervisor resets those flags, loads the
 * chassis path, starts the arm and then the chassis, and polls both until they finish or the
 * supervision limit is reached. Stop requests meet in chassis_cancel_, and
 * DecideJointAndChassisOutcome turns the collected facts into the goal's result.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/joint_and_chassis_outcome.h"
#include "vardek_machine/ros_centre/path_interpolation.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/driver_utils.h"

namespace orvis::arm_control::ros_centre {

namespace {

using machine::MPCTrajectoryTracker;

constexpr char kActionName[] = "/robot/follow_joint_and_chassis_trajectory";

bool Finite(std::initializer_list<double> values) {
  for (double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// The tracker's reference path, one point per pose; false when a pose holds a number that is
// not finite, which no tracker can follow.
bool ToReferencePath(const nav_msgs::msg::Path& path,
                     std::vector<MPCTrajectoryTracker::TrajectoryPoint>& points) {
  // On false, `points` still holds the poses before the bad one, so the caller must discard it.
  for (const geometry_msgs::msg::PoseStamped& stamped : path.poses) {
    const auto& position = stamped.pose.position;
    const auto& orientation = stamped.pose.orientation;
    if (!Finite({position.x, position.y, position.z, orientation.x, orientation.y, orientation.z,
                 orientation.w})) {
      return false;
    }
    MPCTrajectoryTracker::TrajectoryPoint point;
    point.position = {position.x, position.y, position.z};
    point.orientation = {orientation.x, orientation.y, orientation.z, orientation.w};
    point.time_stamp = ToSeconds(stamped.header.stamp);
    points.push_back(point);
  }
  return true;
}

}  // namespace

JointAndChassisOutcome DecideJointAndChassisOutcome(const JointAndChassisRun& run) {
  using End = JointAndChassisOutcome::End;
  // The order matters because several facts are often true at once: a cancel also stops the parts,
  // so a canceled run usually has arm_stopped set too. With canceling and timed_out both true the
  // goal ends as canceled.
  if (run.canceling) return {End::kCanceled, -1, "cancle succeess"};
  if (run.node_stopping) return {End::kAborted, -1, "node stopping"};
  if (run.not_started) return {End::kAborted, -1, "goal not started"};
  if (run.timed_out) return {End::kAborted, -1, "timeout"};
  // Tested ahead of the general stop below, which would also match this state and report -1
  // instead of -2.
  if (run.arm_ran && run.arm_state == kArmFailed) {
    return {End::kAborted, -2, "trajectory to inner struct failed"};
  }
  const bool arm_stopped = run.arm_ran && run.arm_state != kArmCompleted;
  const bool chassis_stopped = run.chassis_ran && !run.chassis_tracked;
  if (run.stopped_before_start || arm_stopped || chassis_stopped) {
    return {End::kAborted, -1, "cancle succeess"};
  }
  // A run in which neither part was asked for also arrives here.
  return {End::kSucceeded, 0, "Joint and chassis trajectory control succeeded"};
}

void RosCommunication::CreateJointAndChassisActionServer() {
  using std::placeholders::_1;
  using std::placeholders::_2;
  joint_and_chassis_server_ = rclcpp_action::create_server<JointAndChassis>(
      this, kActionName, std::bind(&RosCommunication::HandleJointAndChassisGoal, this, _1, _2),
      std::bind(&RosCommunication::HandleJointAndChassisCancel, this, _1),
      std::bind(&RosCommunication::HandleJointAndChassisAccepted, this, _1));
  VARDEK_INFO("Joint and chassis trajectory action server initialized");
}

rclcpp_action::GoalResponse RosCommunication::HandleJointAndChassisGoal(
    const rclcpp_action::GoalUUID& /*uuid*/, std::shared_ptr<const JointAndChassis::Goal> goal) {
  VARDEK_INFO("Received joint and chassis trajectory goal request");
  VARDEK_INFO("Arm trajectory points: {}, Chassis trajectory points: {}",
              goal->joint_trajectory.points.size(), goal->chassis_path.poses.size());
  // One copy serves both the test and the log line. The count covers goals whose supervisor is
  // still joining its predecessor; the goal being executed is no longer in it.
  const std::size_t waiting = joint_and_chassis_waiting_;
  if (waiting >= kMaxWaitingGoals) {
    VARDEK_ERROR("joint and chassis goal refused: {} goals already wait", waiting);
    return rclcpp_action::GoalResponse::REJECT;
  }
  return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
}

rclcpp_action::CancelResponse RosCommunication::HandleJointAndChassisCancel(
    std::shared_ptr<JointAndChassisGoalHandle> /*goal_handle*/) {
  VARDEK_INFO("Received joint and chassis trajectory cancel request");
  // Stops the parts without waiting for the supervisor's next poll. The supervisor also asks the
  // goal handle, because its reset of this flag may erase a cancel that came early.
  chassis_cancel_ = true;
  return rclcpp_action::CancelResponse::ACCEPT;
}

void RosCommunication::HandleJointAndChassisAccepted(
    std::shared_ptr<JointAndChassisGoalHandle> goal_handle) {
  // The newest goal preempts those before it, running or waiting.
  const uint64_t sequence = ++joint_and_chassis_latest_;
  // Counted before the thread exists, so that the thread's own decrement cannot come first.
  ++joint_and_chassis_waiting_;
  // A std::thread cannot be copied; behind a shared pointer the closure can be, and the catch
  // block can still take the thread back. The join happens in the new thread, so this callback
  // does not wait for the old goal.
  auto previous = std::make_shared<std::thread>(std::move(joint_and_chassis_supervisor_));
  try {
    joint_and_chassis_supervisor_ = start_thread_([this, goal_handle, previous, sequence] {
      // The previous goal stops at its threads' next cycle; its supervisor joins them.
      chassis_cancel_ = true;
      machine::utility::join_if_running(*previous);
      --joint_and_chassis_waiting_;
      SuperviseJointAndChassis(goal_handle, sequence);
    });
  } catch (const std::exception& error) {
    // The earlier supervisor may still be running, and destroying a joinable std::thread ends the
    // process. Putting it back leaves it for the next goal to join.
    joint_and_chassis_supervisor_ = std::move(*previous);
    --joint_and_chassis_waiting_;
    VARDEK_ERROR("joint and chassis goal not started, no thread for it: {}", error.what());
    auto result = std::make_shared<JointAndChassis::Result>();
    result->error_code = -1;
    result->error_string = "goal not started";
    goal_handle->abort(result);
  }
}

void RosCommunication::SuperviseJointAndChassis(
    const std::shared_ptr<JointAndChassisGoalHandle>& goal_handle, uint64_t sequence) {
  VARDEK_INFO("Joint and chassis trajectory goal accepted, starting execution");
  const std::shared_ptr<const JointAndChassis::Goal> goal = goal_handle->get_goal();
  auto result = std::make_shared<JointAndChassis::Result>();

  // The previous supervisor has joined its parts by now, so nothing of the old goal writes these
  // any more. They must be set before a part starts. The reset may wipe out a stop request made
  // for this goal; stopping() recovers it from the goal handle, the node and the sequence number.
  chassis_cancel_ = false;
  execution_state_ = kArmRunning;
  chassis_tracked_ = false;
  chassis_done_.store(false, std::memory_order_release);

  VARDEK_INFO("Arm joint count: {}", goal->joint_trajectory.joint_names.size());
  VARDEK_INFO("Arm path tolerance count: {}", goal->path_tolerance.size());
  VARDEK_INFO("Arm goal tolerance count: {}", goal->goal_tolerance.size());
  VARDEK_INFO("Chassis path tolerance: {} meters", goal->chassis_path_tolerance);
  VARDEK_INFO("Chassis goal tolerance: {} meters", goal->chassis_goal_tolerance);
  VARDEK_INFO("Chassis goal time tolerance: {} sec {} nanosec",
              goal->chassis_goal_time_tolerance.sec, goal->chassis_goal_time_tolerance.nanosec);

  // Handled without end_goal, which dereferences the tracker.
  if (!mpc_tracker_) {
    VARDEK_ERROR("MPC tracker not initialized");
    result->error_code = -1;
    result->error_string = "MPC tracker not initialized";
    goal_handle->abort(result);
    return;
  }

  // A cancel request, the node's stop or a newer goal, also one that came while the previous
  // goal was being stopped, stops this goal's threads at their next cycle.
  const auto stopping = [&] {
    // More than a query: it latches the reason into the flag that stops the parts. It also returns
    // true when the flag was set elsewhere, by the cancel callback or a failed part start.
    if (goal_handle->is_canceling() || Stopping() || sequence != joint_and_chassis_latest_) {
      chassis_cancel_ = true;
    }
    return chassis_cancel_.load();
  };
  JointAndChassisRun run;
  // The tracker keeps no path once the goal has ended: a later goal without one must not
  // drive the base towards this one's end.
  const auto end_goal = [&] {
    mpc_tracker_->LoadTrajectoryFromPath({});
    // A goal that has already ended accepts no second result.
    if (!goal_handle->is_active()) return;
    // Read at the last moment, so a cancel that arrives while the parts finish is still reported
    // as one. canceled() is only a valid transition for a goal in the canceling state.
    run.canceling = goal_handle->is_canceling();
    run.node_stopping = Stopping();
    const JointAndChassisOutcome outcome = DecideJointAndChassisOutcome(run);
    result->error_code = outcome.error_code;
    result->error_string = outcome.error_string;
    switch (outcome.end) {
      case JointAndChassisOutcome::End::kSucceeded:
        goal_handle->succeed(result);
        break;
      case JointAndChassisOutcome::End::kAborted:
        goal_handle->abort(result);
        break;
      case JointAndChassisOutcome::End::kCanceled:
        goal_handle->canceled(result);
        break;
    }
  };
  // A goal overtaken or canceled while it waited ends here, before its path is loaded or a thread
  // started.
  if (stopping()) {
    VARDEK_INFO("joint and chassis goal stopped before it started");
    run.stopped_before_start = true;
    end_goal();
    return;
  }

  const bool has_path = !goal->chassis_path.poses.empty();
  if (!has_path) {
    VARDEK_WARN("No chassis trajectory poses provided");
  } else {
    std::vector<MPCTrajectoryTracker::TrajectoryPoint> points;
    // The path is loaded even when mpc_car_control is off, so an unusable path aborts the goal in
    // either case, before the arm moves.
    if (!ToReferencePath(goal->chassis_path, points) ||
        !mpc_tracker_->LoadTrajectoryFromPath(points)) {
      VARDEK_ERROR("Failed to load chassis trajectory into MPC tracker");
      result->error_code = -1;
      result->error_string = "Failed to load chassis trajectory";
      goal_handle->abort(result);
      return;
    }
    VARDEK_INFO("Successfully loaded {} trajectory points to MPC tracker", points.size());
    if (visualizer_) visualizer_->PublishCompleteTrajectory(points);
  }
  // Without a path of its own the chassis part has nothing to track.
  const bool chassis_part = param_.mpc_car_control && has_path;
  if (!param_.mpc_arm_control && !chassis_part) {
    VARDEK_WARN(
        "joint and chassis goal moves nothing: mpc_arm_control is {}, mpc_car_control {}, {} "
        "chassis poses",
        param_.mpc_arm_control, param_.mpc_car_control, goal->chassis_path.poses.size());
  }
  // A copy, so that one set of limits holds for the whole goal.
  const JointAndChassisLimits limits = joint_and_chassis_limits_;

  // A part whose thread cannot start stops the goal: the other part is stopped and joined.
  const auto start_part = [&](std::thread& part, void (RosCommunication::*body)(
                                                     std::shared_ptr<JointAndChassisGoalHandle>)) {
    try {
      part = start_thread_([this, body, goal_handle] { (this->*body)(goal_handle); });
      return true;
    } catch (const std::exception& error) {
      VARDEK_ERROR("joint and chassis part not started, no thread for it: {}", error.what());
      // The flag makes the outcome "goal not started", which is why the chassis call below can
      // ignore the return value.
      run.not_started = true;
      chassis_cancel_ = true;
      return false;
    }
  };
  int count = 0;
  if (param_.mpc_arm_control && !stopping() &&
      start_part(arm_thread_, &RosCommunication::ExecuteChassisTrajectoryArm6Dof)) {
    // Gives the arm time to raise its flag before the chassis starts. The wait is bounded: 100
    // polls of 10 ms, for example, would take about one second, after which the chassis starts
    // even without the flag.
    while (count < limits.arm_start_polls && !machine_->GetMoveItFlag() && !stopping()) {
      ++count;
      std::this_thread::sleep_for(limits.arm_start_poll);
    }
  }
  VARDEK_INFO("arm_running is {} cnt: {}", machine_->GetMoveItFlag(), count);
  if (chassis_part && !stopping()) {
    start_part(chassis_thread_, &RosCommunication::ExecuteChassisTrajectory);
  }

  // Taken before the loop, because a join there makes joinable() false and the fact that a part
  // ran would be lost.
  run.arm_ran = arm_thread_.joinable();
  run.chassis_ran = chassis_thread_.joinable();
  // A part the goal asks for that did not start was stopped before it could.
  run.stopped_before_start =
      (param_.mpc_arm_control && !run.arm_ran) || (chassis_part && !run.chassis_ran);
  // The limit is supervision_cycles times supervision_cycle, plus the time spent in the body. Each
  // pass polls stopping() first, so a cancel reaches the parts while they run.
  for (int cycle = 0;
       (chassis_thread_.joinable() || arm_thread_.joinable()) && cycle < limits.supervision_cycles;
       ++cycle) {
    stopping();
    // Joining only once the part reports its end keeps the loop from blocking and missing stop
    // requests.
    if (chassis_thread_.joinable() && chassis_done_.load(std::memory_order_acquire)) {
      chassis_thread_.join();
      VARDEK_INFO("joint_and_chassis_control_thread join");
    }
    if (arm_thread_.joinable() && execution_state_ != kArmRunning) {
      arm_thread_.join();
      VARDEK_INFO("joint_and_chassis_arm_control_thread join");
    }
    std::this_thread::sleep_for(limits.supervision_cycle);
  }
  // A part still joinable after the loop means that the cycles ran out; one joined in the last
  // cycle is no timeout.
  run.timed_out = chassis_thread_.joinable() || arm_thread_.joinable();
  if (run.timed_out) {
    // The flag must be set before the joins, which have no time limit of their own. Both threads
    // have to be joined before returning, since the next goal assigns to the same members and
    // assigning to a joinable std::thread ends the process.
    chassis_cancel_ = true;
    machine::utility::join_if_running(chassis_thread_);
    machine::utility::join_if_running(arm_thread_);
  }
  // Read after the joins, so these are the parts' final values.
  run.arm_state = execution_state_;
  run.chassis_tracked = chassis_tracked_;
  end_goal();
}

}  // namespace orvis::arm_control::ros_centre
