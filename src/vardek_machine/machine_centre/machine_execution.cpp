// Joint moves and trajectory execution: the arm-independent frame of retries around the
// machine's own moves.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/trajectory_shaping.h"
#include "vardek_machine/utility/debug_dump.h"
#include "vardek_machine/utility/step_timer.h"

namespace orvis::arm_control::machine {

namespace {

constexpr size_t kArmJoints = 6;
constexpr size_t kForceListSize = 6;

using utility::StepTimer;

void SaveDebug(const MachineBase::Trajectories& trajectories, const char* name) {
  trajectories.Save(utility::get_debug_dir() + "/" + name);
}

// A trajectory the retiming and interpolators can take: points at finite times with finite
// joints, one joint count, at most six joints, and six for the spline planner.
bool IsRunnable(const MachineBase::Trajectories& trajectories, MachineBase::InterpMethod method) {
  const auto& points = trajectories.points;
  if (points.empty()) {
    VARDEK_ERROR("trajectory has no points");
    return false;
  }
  const size_t joints = points.front().joint.size();
  for (size_t i = 0; i < points.size(); ++i) {
    const MachineBase::SingleTrajectoryPoint& point = points[i];
    if (point.joint.size() != joints) {
      VARDEK_ERROR("trajectory point {} has {} joints, the first point {}", i, point.joint.size(),
                   joints);
      return false;
    }
    if (!std::isfinite(point.time_from_start) ||
        !std::all_of(point.joint.begin(), point.joint.end(),
                     [](double value) { return std::isfinite(value); })) {
      VARDEK_ERROR("trajectory point {} has a time or a joint that is not finite", i);
      return false;
    }
  }
  if (joints > kArmJoints) {
    VARDEK_ERROR("trajectory has {} joints, the arm {}", joints, kArmJoints);
    return false;
  }
  if (method == MachineBase::InterpMethod::new_cubic && joints != kArmJoints) {
    VARDEK_ERROR("interp_method 2 needs {} joints, the trajectory has {}", kArmJoints, joints);
    return false;
  }
  return true;
}

bool IsCartesianForce(MachineBase::ForceType type) {
  return type == MachineBase::ForceType::cartesian_tool ||
         type == MachineBase::ForceType::cartesian_base;
}

}  // namespace

bool MachineBase::MoveJ(const SingleTrajectoryPoint& point) {
  // Taken before the flag is read: an e-stop pressed and released between the two is seen.
  const uint64_t e_stop_generation = EStopGeneration();
  if (e_stop_flag_.load()) {
    VARDEK_INFO("move j in e stop");
    return false;
  }
  if (point.joint.size() != kArmJoints) {
    VARDEK_ERROR("move j target has {} joints, the arm {}", point.joint.size(), kArmJoints);
    return false;
  }
  // The machine's refusal is read with the arm held: hand guiding may have been switched on
  // while this waited for it.
  const std::unique_lock<std::mutex> arm(move_mutex_);
  if (!StartOperation(arm, "move j", OperationKind::other, e_stop_generation)) return false;
  const MachineConfigBase::MachineConfig machine_config = machine_config_->get_machine_config();
  for (int attempt = 0; attempt < machine_config.retry_num; ++attempt) {
    if (attempt > 0 && !MyBeforeRetry()) return false;
    if (OperationEndReason() != nullptr) break;
    VARDEK_CHECK(Reset());
    // A stop or an e-stop may have come during the reset.
    if (OperationEndReason() != nullptr) break;
    int finish_index = 0;
    if (MyMoveJ(point, finish_index)) return true;
    if (finish_index < 0) {
      VARDEK_ERROR("could not retry");
      return false;
    }
  }
  return false;
}

bool MachineBase::MoveIt(const Trajectories& trajectories) {
  return MoveIt(trajectories, EStopGeneration());
}

bool MachineBase::MoveIt(const Trajectories& trajectories, uint64_t e_stop_generation) {
  if (e_stop_flag_.load()) {
    VARDEK_INFO("move it in e stop");
    return false;
  }
  const std::unique_lock<std::mutex> arm(move_mutex_);
  if (!StartOperation(arm, "move it", OperationKind::trajectory, e_stop_generation)) return false;
  // Until this trajectory ends, a cancel reaches the arm.
  struct TrajectoryEnd {
    MachineBase& machine;
    ~TrajectoryEnd() { machine.EndTrajectory(); }
  } const end{*this};
  const MachineConfigBase::MachineConfig machine_config = machine_config_->get_machine_config();
  if (!IsRunnable(trajectories, static_cast<InterpMethod>(machine_config.interp_method))) {
    return false;
  }
  const double loop_s = machine_config.control_loop_ms * 0.001;

  Trajectories trajectories_out;
  try {
    if (machine_config.save_debug) SaveDebug(trajectories, "orin.yaml");
    const StepTimer retiming;
    const Trajectories trajectories_reconstruct = detail::ReconstructTime(
        trajectories, machine_config.max_angle_vel, machine_config.max_angle_acc);
    retiming.Report("ReconstructTime");
    if (machine_config.save_debug) SaveDebug(trajectories_reconstruct, "reconstruct.yaml");
    const StepTimer interpolation;
    VARDEK_CHECK(InterTrajectory(trajectories_reconstruct, loop_s, trajectories_out,
                                 static_cast<InterpMethod>(machine_config.interp_method)));
    interpolation.Report("InterTrajectory");
    if (machine_config.save_debug) SaveDebug(trajectories_out, "interp.yaml");
  } catch (const std::exception& e) {
    VARDEK_ERROR("trajectory retiming and interpolation failed error is {}", e.what());
    return false;
  }
  return RunAttempts(std::move(trajectories_out), machine_config);
}

bool MachineBase::RunAttempts(Trajectories trajectories_out,
                              const MachineConfigBase::MachineConfig& config) {
  int finish_index = 0;
  for (int attempt = 0;; ++attempt) {
    // A stop, a cancel or an e-stop, released or not, ends the move: no retry follows it.
    if (attempt >= config.retry_num) return false;
    // What the arm says of an e-stop since the attempt before counts before the reset could
    // undo it; a doubt allows no retry.
    if (attempt > 0 && !MyBeforeRetry()) return false;
    if (AttemptStopped()) return false;
    const StepTimer reset;
    VARDEK_CHECK(Reset());
    reset.Report("Reset");
    if (AttemptStopped()) return false;
    if (IsCartesianForce(trajectories_out.force_type) && !PrepareForceControl(trajectories_out)) {
      return false;
    }
    InitArmPidController(0.001);
    // One may have come during the force set-up: it stops the move before it starts.
    if (AttemptStopped()) return false;
    // Relative to this attempt's points: an attempt that fails before it moves resumes nowhere
    // further.
    finish_index = 0;
    if (MyMoveIt(trajectories_out, finish_index)) return true;
    if (finish_index < 0) {
      VARDEK_ERROR("could not retry");
      return false;
    }
    Trajectories trajectories_out_tmp;
    VARDEK_CHECK(FixTrajectoryIndex(trajectories_out, finish_index, trajectories_out_tmp));
    if (trajectories_out_tmp.points.empty()) {
      VARDEK_ERROR("no points left to retry from index {}", finish_index);
      return false;
    }
    trajectories_out = std::move(trajectories_out_tmp);
  }
}

bool MachineBase::FixTrajectoryIndex(const Trajectories& input, int finish_index,
                                     Trajectories& output) {
  if (finish_index < 0 || static_cast<size_t>(finish_index) > input.points.size()) return false;
  output.start_time = input.start_time;
  output.force_type = input.force_type;
  output.points.assign(input.points.begin() + finish_index, input.points.end());
  if (input.force_type == ForceType::none || output.points.empty()) return true;
  SingleTrajectoryPoint& first = output.points.front();
  for (const SingleTrajectoryPoint& point : output.points) {
    if (point.cat_force_torque.size() == kForceListSize && point.stiff.size() == kForceListSize) {
      first.stiff = point.stiff;
      first.cat_force_torque = point.cat_force_torque;
    }
  }
  return true;
}

}  // namespace orvis::arm_control::machine
