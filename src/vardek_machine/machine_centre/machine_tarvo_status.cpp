#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

constexpr int kStatusKeypadPeriod = 500;  // GetInfo calls per keypad reading
constexpr std::size_t kStatusDragKey = 4;
// While the loop supplies the status, a call of the status thread waits at most a state period.
constexpr auto kStatusHandOverWait = std::chrono::milliseconds(1);

using StatusField = std::array<double, 6>;

}  // namespace

bool MachineTarvo::GetInfo(Info& info) {
  get_info_calls_ = (get_info_calls_ + 1) % kStatusKeypadPeriod;
  if (get_info_calls_ == 0) {
    std::error_code ec;
    const tarvo::KeypadState keys = robot_->getKeypadState(ec);
    if (!VARDEK_EC_FAILED(ec)) {
      info.key_state.valid = true;
      info.key_state.state = keys[kStatusDragKey];
    }
  }
  ReportPassedOverLoopStatuses();
  try {
    // The loop's statuses that still wait go first, also once the loop has ended.
    if (info_source_.load() == GET_INFO_SOURCE_RT_LOOP || loop_statuses_.Waiting() != 0) {
      return HandOverLoopStatus(info);
    }
    return GetSingleInfo(info, true);
  } catch (const std::exception& e) {
    VARDEK_ERROR_THROTTLED(get_info_failures_, "tarov get info failed, message is {}", e.what());
    return false;
  }
}

bool MachineTarvo::GetOtherInfo(Info& /*info*/) { return false; }

MachineBase::Info MachineTarvo::LoopStatusShape() {
  Info shape;
  shape.effort.values.assign(6, 0.0);
  shape.joint.values.assign(6, 0.0);
  shape.joint_vel.values.assign(6, 0.0);
  return shape;
}

void MachineTarvo::PublishLoopStatus(const Info& info) { loop_statuses_.Offer(info); }

// Readers that take each status (the state publisher) get the loop's statuses in their order:
// the next goes once the one before was taken, so that a burst is not lost in the single-slot
// queue, and their take wakes the status thread, so that a backlog drains as fast as they take.
// Once the oldest waiting status is kLoopStatusAgeBound old, because the readers fell behind or
// take nothing, the newest goes instead, those before it passed over. The loop's thread signals
// nothing: an empty ring is looked into once a state period.
bool MachineTarvo::HandOverLoopStatus(Info& info) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + kStatusHandOverWait;
  for (;;) {
    Clock::time_point offered_at;
    if (!loop_statuses_.OldestOfferedAt(offered_at)) {
      // The loop has ended and left nothing: the stream is the status thread's again.
      if (info_source_.load() == GET_INFO_SOURCE_QUERY) return false;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_until(deadline);
      continue;
    }
    const Clock::time_point too_old_at = offered_at + kLoopStatusAgeBound;
    if (Clock::now() >= too_old_at) return loop_statuses_.TakeNewest(info);
    if (status_queue_ptr_->Size() == 0) return loop_statuses_.Take(info);
    if (!status_queue_ptr_->AwaitEmpty(std::min(deadline, too_old_at)) &&
        Clock::now() >= deadline) {
      return false;
    }
  }
}

void MachineTarvo::ReportPassedOverLoopStatuses() {
  PassedOverReport& last = passed_over_report_;
  const std::uint64_t skipped = loop_statuses_.Skipped();
  const std::uint64_t dropped = loop_statuses_.Dropped();
  if (skipped == last.skipped && dropped == last.dropped) return;
  // At most a line a period: what comes between adds up in the next one.
  if (last.pace.Occurred() == 0) return;
  VARDEK_WARN(
      "loop status hand-over: {} statuses passed over for the newest (the oldest waited {} ms), "
      "{} lost to a full ring",
      skipped - last.skipped, kLoopStatusAgeBound.count(), dropped - last.dropped);
  last.skipped = skipped;
  last.dropped = dropped;
}

// On the loop thread every cycle: the record's lists are refilled in place, so a record that
// held a state before takes no allocation.
bool MachineTarvo::GetSingleInfo(Info& info, bool poll) {
  StatusField pos_abc{}, q{}, tau{}, dq{}, pos_vel{}, pos_acc{};
  {
    std::unique_lock<std::mutex> stream_lock(stream_mutex_, std::defer_lock);
    if (poll) {
      // A real-time loop holds the stream for as long as it runs: never wait behind it.
      if (!stream_lock.try_lock()) return false;
      // The real-time loop may have taken the stream since the caller looked.
      if (info_source_.load() == GET_INFO_SOURCE_RT_LOOP) return false;
      // A flagged packet holds the arm's measured state all the same: whatever state the
      // controller is in (its e-stop, released or not, any error), the arm's state goes on.
      const auto received = [this](std::chrono::nanoseconds timeout) {
        try {
          return ReceiveStatePacket(timeout) != StatePacket::none;
        } catch (const tarvo::RealtimeMotionException& e) {
          VARDEK_ERROR_THROTTLED(get_info_failures_, "tarov get info failed, message is {}",
                                 e.what());
          return true;
        }
      };
      while (received(std::chrono::nanoseconds::zero())) {
      }
      const int control_loop_ms = machine_config_->get_machine_config().control_loop_ms;
      if (!received(std::chrono::milliseconds(control_loop_ms))) return false;
    }
    robot_->getStateData("pos_abc_m", pos_abc);
    robot_->getStateData("q_m", q);
    robot_->getStateData("tau_m", tau);
    robot_->getStateData("dq_m", dq);
    robot_->getStateData("pos_vel_m", pos_vel);
    robot_->getStateData("pos_acc_m", pos_acc);
  }
  info.time_stamp = detail::GetNow();
  info.effort.valid = true;
  info.effort.values.assign(tau.begin(), tau.end());
  info.joint.valid = true;
  info.joint.values.assign(q.begin(), q.end());
  info.joint_vel.valid = true;
  info.joint_vel.values.assign(dq.begin(), dq.end());
  MachineBase::CatInfo& cat = info.cat_info;
  cat.valid = true;
  cat.position = {pos_abc[0], pos_abc[1], pos_abc[2]};
  cat.orientation = {pos_abc[3], pos_abc[4], pos_abc[5]};
  cat.linear_velocity = {pos_vel[0], pos_vel[1], pos_vel[2]};
  cat.linear_acceleration = {pos_acc[0], pos_acc[1], pos_acc[2]};
  cat.angular_velocity = {pos_vel[3], pos_vel[4], pos_vel[5]};
  cat.angular_acceleration = {pos_acc[3], pos_acc[4], pos_acc[5]};
  return true;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
