// The stops of the machine and the operations they end: the e-stop, the stop of whatever
// moves, a goal's cancel, continuous mode off and the node's stop; each operation takes the
// e-stop and stop generations at its start and ends once either has moved on.
#include <cstdint>
#include <functional>
#include <mutex>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_base.h"

namespace orvis::arm_control::machine {

bool MachineBase::EStop(bool flag) {
  VARDEK_INFO("e stop flag {}", flag);
  // Counted before the machine aborts anything: whoever sees the abort sees the count.
  if (flag) e_stop_generation_.fetch_add(1);
  VARDEK_CHECK(MyEStop(flag));
  // Raised before the stop: a move that the stop ends sees it and tries nothing more.
  e_stop_flag_.store(flag);
  if (flag) {
    VARDEK_CHECK(StopMotion());
  }
  return true;
}

bool MachineBase::RaiseStop(const std::function<bool()>& applies) {
  const std::lock_guard<std::mutex> lock(operation_mutex_);
  if (applies && !applies()) return false;
  stop_generation_.fetch_add(1);
  MyStopMotion();
  return true;
}

bool MachineBase::StopMotion() {
  RaiseStop();
  return Reset();
}

bool MachineBase::CancelTrajectory() {
  // Raised first: a trajectory that takes the arm from now on ends at its start.
  cancel_flag_.store(true);
  if (!RaiseStop([this] { return trajectory_running_.load(); })) {
    VARDEK_INFO("cancel: no trajectory holds the arm, nothing stopped");
    return true;
  }
  return Reset();
}

bool MachineBase::EndContinuousMove() {
  if (!RaiseStop([this] { return continuous_task_running_.load(); })) {
    VARDEK_INFO("continuous mode off: no stream runs, nothing stopped");
    return false;
  }
  return Reset();
}

bool MachineBase::StopEveryMotion() {
  {
    const std::lock_guard<std::mutex> lock(operation_mutex_);
    stopping_.store(true);
  }
  VARDEK_INFO("no motion starts from now on");
  // An operation holds the arm from its start to its end, a stream runs without it.
  const bool stopped = RaiseStop([this] {
    if (continuous_task_running_.load()) return true;
    std::unique_lock<std::mutex> arm(move_mutex_, std::try_to_lock);
    return !arm.owns_lock();
  });
  return !stopped || Reset();
}

const char* MachineBase::EStopReason() const {
  if (e_stop_flag_.load()) return "e stop flag set";
  if (e_stop_generation_.load() != operation_e_stop_generation_.load()) {
    return "e stop since the operation began";
  }
  return nullptr;
}

bool MachineBase::StopRequested() const {
  return stop_generation_.load() != operation_stop_generation_.load() ||
         (cancel_flag_.load() && trajectory_running_.load());
}

const char* MachineBase::OperationEndReason() const {
  if (const char* why = EStopReason()) return why;
  if (cancel_flag_.load() && trajectory_running_.load()) return "cancel flag set";
  if (stop_generation_.load() != operation_stop_generation_.load()) return "stop requested";
  return nullptr;
}

bool MachineBase::StartOperation(const std::unique_lock<std::mutex>& arm, const char* what,
                                 OperationKind kind, uint64_t e_stop_generation, Refusal refusal) {
  const auto motion_runs = [what] {
    VARDEK_ERROR("{} refused, a motion is running", what);
    return false;
  };
  if (!arm.owns_lock()) return motion_runs();
  if (refusal == Refusal::machine_and_arm) {
    const std::lock_guard<std::mutex> guiding(hand_guiding_mutex_);
    if (MyMotionRefused(what)) return false;
  }
  if (continuous_task_running_.load()) return motion_runs();
  const std::lock_guard<std::mutex> lock(operation_mutex_);
  if (stopping_.load()) {
    VARDEK_ERROR("{} refused, the node stops", what);
    return false;
  }
  if (e_stop_generation_.load() != e_stop_generation) {
    VARDEK_ERROR("{} refused, an e stop came since it was asked for", what);
    return false;
  }
  operation_e_stop_generation_.store(e_stop_generation);
  operation_stop_generation_.store(stop_generation_.load());
  trajectory_running_.store(kind == OperationKind::trajectory);
  MyBeginOperation();
  return true;
}

std::unique_lock<std::mutex> MachineBase::TakeFreeArm(const char* what, Refusal refusal) {
  return TakeFreeArm(what, EStopGeneration(), refusal);
}

std::unique_lock<std::mutex> MachineBase::TakeFreeArm(const char* what, uint64_t e_stop_generation,
                                                      Refusal refusal) {
  std::unique_lock<std::mutex> arm(move_mutex_, std::try_to_lock);
  if (!StartOperation(arm, what, OperationKind::other, e_stop_generation, refusal)) return {};
  return arm;
}

void MachineBase::EndTrajectory() {
  const std::lock_guard<std::mutex> lock(operation_mutex_);
  trajectory_running_.store(false);
}

void MachineBase::EndContinuousTask() {
  const std::lock_guard<std::mutex> lock(operation_mutex_);
  continuous_task_running_.store(false);
}

bool MachineBase::AttemptStopped() const {
  const char* why = OperationEndReason();
  if (why == nullptr) return false;
  VARDEK_INFO("move it stopped, {}", why);
  return true;
}

}  // namespace orvis::arm_control::machine
