/*
 * Drives the base along its trajectory in a closed loop: each cycle measures the pose through TF,
 * gives it to the tracker, publishes the velocity it solves for and sleeps for the rest of the
 * period. The loop ends when the tracker reports completion, on ROS shutdown, when the pose cannot
 * be found, or when chassis_cancel_ is set, a flag the arm code shares. Each of these ends passes
 * through the same tail, which stops the base and then publishes the result to other threads.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/exceptions.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/chassis_pacing.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/step_timer.h"

namespace orvis::arm_control::ros_centre {

namespace {

// The system clock's time in seconds since its epoch.
double SystemSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

using machine::MPCTrajectoryTracker;

// The period in whole microseconds, within what 32 bits hold.
int32_t PeriodMicroseconds(double dt) {
  // A dt of 0.05 s gives 50000 µs.
  const double period = dt * 1e6;
  // The comparison is negated so that a dt that is not a number also ends here; the result is then
  // negative and the loop does not sleep. Both limits are needed because casting an out-of-range
  // double to an integer is undefined.
  if (!(period > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (!(period < std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(period);
}

}  // namespace

int64_t ChassisCycleRemaining(double dt, int64_t elapsed_us) {
  const int32_t period = PeriodMicroseconds(dt);
  // The subtraction is done in 64 bits, so even the smallest period cannot overflow. With a period
  // of 50000, an elapsed 12000 leaves 38000, while an elapsed 50000 leaves 0 and counts as an
  // overrun.
  const int64_t remaining = period - elapsed_us;
  VARDEK_INFO("控制周期目标时间: {} μs (计算耗时时间 {} μs)", period, elapsed_us);
  if (remaining < 1) VARDEK_WARN("控制周期超时: {} μs (超出 {} μs)", -remaining, elapsed_us);
  return remaining;
}

void RosCommunication::ExecuteChassisTrajectory(
    std::shared_ptr<JointAndChassisGoalHandle> goal_handle) {
  VARDEK_INFO("Into ExecuteChassisTrajectory");
  if (!goal_handle) {
    VARDEK_ERROR("Invalid goal handle");
    return;
  }

  MPCTrajectoryTracker::RobotState state;
  const MPCTrajectoryTracker::MPCConfig& config = mpc_tracker_->GetConfig();
  // Stays false on cancel, shutdown or a lost transform, so chassis_tracked_ tells a finished path
  // from an aborted one.
  bool tracked = false;
  while (!tracked && !chassis_cancel_ && rclcpp::ok()) {
    const auto cycle_start = std::chrono::steady_clock::now();
    // LocateChassis has already raised the cancel flag and sent a zero velocity when it returns
    // false.
    if (!LocateChassis(config, state)) break;

    // One time serves both the solve and the reference query, so the displayed reference belongs
    // to the same moment as the command.
    const double t = SystemSeconds();
    // The measured state must be set before SolveMPC, or the solve would start from the previous
    // cycle's pose.
    mpc_tracker_->SetCurrentState(state);
    const auto solve_start = std::chrono::steady_clock::now();
    const MPCTrajectoryTracker::ControlInput command = mpc_tracker_->SolveMPC(t);
    VARDEK_INFO("MPC solve time: {} μs", std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - solve_start)
                                             .count());

    const std::vector<MPCTrajectoryTracker::RobotState> reference =
        mpc_tracker_->GetCurrentReferenceTrajectory(t);
    // front() is undefined on an empty reference, and the visualiser may be absent. Its first
    // state is drawn as the target.
    if (!reference.empty() && visualizer_) {
      visualizer_->PublishReferenceTrajectory(reference);
      visualizer_->PublishPositionMarkers(state, reference.front());
    }

    VARDEK_INFO("MPC Control: vx={:.3f}, vy={:.3f}, vyaw={:.3f}", command.vx, command.vy,
                command.vyaw);
    PublishChassisVelocity(command.vx, command.vy, command.vyaw);
    // Asked after the command is sent, so the final cycle still publishes its velocity and waits
    // out its period before the zero below.
    tracked = mpc_tracker_->IsTrajectoryTrackingComplete();

    const int64_t elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - cycle_start)
                                   .count();
    const int64_t remaining_us = ChassisCycleRemaining(config.dt, elapsed_us);
    if (remaining_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(remaining_us));
  }

  // Sent on every way out of the loop, so that the last tracking command does not remain the
  // latest one.
  PublishChassisVelocity(0.0, 0.0, 0.0);
  VARDEK_INFO("Chassis trajectory tracking completed");
  VARDEK_INFO("Joint and chassis trajectory control completed");
  chassis_tracked_ = tracked;
  // The release store comes after chassis_tracked_ is written: a thread that sees true here
  // through an acquire load also sees the right result.
  chassis_done_.store(true, std::memory_order_release);
}

// `state` is written only after the lookup has succeeded, so a failed lookup leaves the previous
// pose in it.
bool RosCommunication::LocateChassis(const MPCTrajectoryTracker::MPCConfig& config,
                                     MPCTrajectoryTracker::RobotState& state) {
  try {
    const rclcpp::Time lookup_time = now();
    const machine::utility::StepTimer lookup;
    const geometry_msgs::msg::TransformStamped transform = tf_buffer_->lookupTransform(
        config.map_frame_id, config.base_frame_id, lookup_time,
        rclcpp::Duration(joint_and_chassis_limits_.chassis_transform_wait));
    lookup.Report("TransformLookup");

    state.position.x() = transform.transform.translation.x;
    state.position.y() = transform.transform.translation.y;
    state.position.z() = transform.transform.translation.z;
    const auto& rotation = transform.transform.rotation;
    double roll = 0.0;
    double pitch = 0.0;
    // Roll and pitch are computed only because getRPY returns all three; they are dropped. The yaw
    // lies between -pi and pi, so it jumps by 2 pi when the base turns through that limit.
    tf2::Matrix3x3(tf2::Quaternion(rotation.x, rotation.y, rotation.z, rotation.w))
        .getRPY(roll, pitch, state.yaw);
    VARDEK_INFO("success get chassis location , x: {}, y: {}, yaw: {}", state.position.x(),
                state.position.y(), state.yaw);
    return true;
  } catch (const tf2::TransformException& error) {
    VARDEK_WARN("无法获取base_footprint到map的变换: {}, 取消任务", error.what());
  } catch (const std::exception& error) {
    VARDEK_ERROR("TF变换查询异常: {}，取消任务", error.what());
  }
  // Both handlers continue here. The flag also ends the arm's run, and the zero velocity goes out
  // at once.
  chassis_cancel_ = true;
  PublishChassisVelocity(0.0, 0.0, 0.0);
  return false;
}

// Only planar motion is set; the other components of the Twist stay at zero.
void RosCommunication::PublishChassisVelocity(double vx, double vy, double vyaw) {
  geometry_msgs::msg::Twist twist;
  twist.linear.x = vx;
  twist.linear.y = vy;
  twist.angular.z = vyaw;
  cmd_vel_pub_->publish(twist);
}

}  // namespace orvis::arm_control::ros_centre
