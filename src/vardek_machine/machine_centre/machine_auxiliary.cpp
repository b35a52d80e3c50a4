// The machine's auxiliary operations: continuous control, force point-to-point and the
// pass-through operations, each a frame of reset, lock and check around the machine's hook.
#include <chrono>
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
  if (MyMotionRefused("streamed control")) return false;
  VARDEK_CHECK(Reset());
  std::lock_guard<std::mutex> lock(move_mutex_);
  if (future_async_continuous_.valid()) {
    while (future_async_continuous_.wait_for(kContinuousTaskPoll) != std::future_status::ready) {
    }
    VARDEK_INFO("future_async_continuous_ flag {}", future_async_continuous_.get());
  }
  future_async_continuous_ = std::async(std::launch::async, &MachineBase::ContinuousThread, this);
  return true;
}

bool MachineBase::ContinuousThread() {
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
  if (e_stop_flag_.load()) {
    VARDEK_INFO("ForceP2P  in e stop");
    return false;
  }
  if (MyMotionRefused("force p2p")) return false;
  VARDEK_CHECK(Reset());
  std::lock_guard<std::mutex> lock(move_mutex_);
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
  VARDEK_CHECK(Reset());
  VARDEK_INFO("enable drag flag {}", flag);
  VARDEK_CHECK(MyEnableDrag(flag));
  return true;
}

bool MachineBase::SetCollision(const std::vector<double>& values) { return MyCollisionSet(values); }

bool MachineBase::MoveCat(const CatTrajectoryDiff& cat_trajectory_diff) {
  if (MyMotionRefused("move cat diff")) return false;
  VARDEK_CHECK(Reset());
  std::lock_guard<std::mutex> lock(move_mutex_);
  VARDEK_CHECK(MyMoveCatDiff(cat_trajectory_diff));
  return true;
}

}  // namespace orvis::arm_control::machine
