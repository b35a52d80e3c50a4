// The machine's auxiliary operations: continuous control, force point-to-point and the
// pass-through operations, each a frame of lock, refusal, reset and check around the machine's
// hook. The motions among them take the arm only when no other motion holds it.
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <mutex>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_detail.h"

namespace orvis::arm_control::machine {

namespace {

constexpr auto kContinuousTaskPoll = std::chrono::milliseconds(10);

}  // namespace

bool MachineBase::PutSingleTrajectoryPoint(const SingleTrajectoryPoint& point) {
  single_point_queue_ptr_->Push(point);
  return true;
}

bool MachineBase::ContinuousMove() {
  const std::unique_lock<std::mutex> arm = TakeFreeArm("streamed control");
  if (!arm.owns_lock()) return false;
  VARDEK_CHECK(Reset());
  if (future_async_continuous_.valid()) {
    // The previous task has ended its hook; its thread is on its way out.
    while (future_async_continuous_.wait_for(kContinuousTaskPoll) != std::future_status::ready) {
    }
    VARDEK_INFO("future_async_continuous_ flag {}", future_async_continuous_.get());
  }
  // Raised with the arm held: a motion that takes it next is refused, and continuous mode off
  // reaches the task from now on, however late its thread starts.
  continuous_task_running_.store(true);
  try {
    future_async_continuous_ = std::async(std::launch::async, &MachineBase::ContinuousThread, this);
  } catch (const std::exception& error) {
    EndContinuousTask();
    VARDEK_ERROR("streamed control not started, no thread for it: {}", error.what());
    return false;
  }
  return true;
}

bool MachineBase::ContinuousThread() {
  struct TaskEnd {
    MachineBase& machine;
    ~TaskEnd() { machine.EndContinuousTask(); }
  } const end{*this};
  VARDEK_CHECK(ContinuousMoveFunc());
  return true;
}

void MachineBase::WaitContinuousTask() {
  if (future_async_continuous_.valid()) future_async_continuous_.wait();
}

bool MachineBase::PutForceTorque(const ForceTorque& force_torque) {
  force_torque_queue_ptr_->Push(force_torque);
  return true;
}

bool MachineBase::ForceP2P(const ForceP2PConfig& config) {
  // Taken before the flag is read: an e-stop pressed and released between the two is seen.
  const uint64_t e_stop_generation = EStopGeneration();
  if (e_stop_flag_.load()) {
    VARDEK_INFO("ForceP2P  in e stop");
    return false;
  }
  const std::unique_lock<std::mutex> arm = TakeFreeArm("force p2p", e_stop_generation);
  if (!arm.owns_lock()) return false;
  VARDEK_CHECK(Reset());
  VARDEK_CHECK(MyForceP2P(config));
  return true;
}

bool MachineBase::RS485Reader(const std::vector<uint8_t>& send_data, std::vector<uint8_t>& rec_data,
                              bool crc) {
  std::vector<uint8_t> send_data_crc = send_data;
  if (crc) {
    const uint16_t value = detail::ModbusCRC16(send_data);
    send_data_crc.push_back(static_cast<uint8_t>(value & 0xFF));
    send_data_crc.push_back(static_cast<uint8_t>(value >> 8));
  }
  std::lock_guard<std::mutex> lock(rs485_mutex_);
  VARDEK_CHECK(MyRS485Reader(send_data_crc, rec_data));
  return true;
}

bool MachineBase::EnableDrag(bool flag) {
  // While hand guiding is on no motion runs, and switching off goes ahead at once. Otherwise
  // the switch takes the free arm like a motion, and holds it: no motion starts meanwhile, and
  // none that runs is reset. Switching off decides and acts under the hand-guiding lock: hand
  // guiding that something else ends meanwhile lets no motion start before the switch-off is
  // done.
  std::unique_lock<std::mutex> guiding(hand_guiding_mutex_, std::defer_lock);
  if (!flag) guiding.lock();
  std::unique_lock<std::mutex> arm;
  if (flag || !MyHandGuidingOn()) {
    arm = TakeFreeArm(flag ? "hand guiding" : "hand guiding off", Refusal::arm_only);
    if (!arm.owns_lock()) return false;
  }
  VARDEK_CHECK(Reset());
  VARDEK_INFO("enable drag flag {}", flag);
  VARDEK_CHECK(MyEnableDrag(flag));
  return true;
}

bool MachineBase::SetCollision(const std::vector<double>& values) { return MyCollisionSet(values); }

bool MachineBase::MoveCat(const CatTrajectoryDiff& cat_trajectory_diff) {
  const std::unique_lock<std::mutex> arm = TakeFreeArm("move cat diff");
  if (!arm.owns_lock()) return false;
  VARDEK_CHECK(Reset());
  VARDEK_CHECK(MyMoveCatDiff(cat_trajectory_diff));
  return true;
}

}  // namespace orvis::arm_control::machine
