// What the real arm's state stream says after a motion: a fresh state packet, and whether a
// blocking move ended where it was sent. A move that returned without either ends in doubt.
#include <fmt/format.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>

#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"

namespace orvis::arm_control::machine::tarvo_machine {

// Empties the queue without waiting, then waits up to 1000 ms for one packet that comes after the
// call and takes the joints from it. False on a time-out, an e-stop, a refused packet or unusable
// joints; `joints` is then not to be used.
bool MachineTarvo::AwaitFreshState(const char* what, std::array<double, 6>& joints) {
  // The status thread stands aside as for a loop; its poll under way ends within a period.
  const detail::StreamReadByLoop reader(info_source_);
  // Held to the return, so that no other holder of this mutex takes the awaited packet or replaces
  // it before its joints are read.
  const std::lock_guard<std::mutex> stream(stream_mutex_);
  try {
    // Packets queued before the call are stale, an error flag among them included (the
    // controller's e-stop flag is seen all the same).
    for (;;) {
      // The handler sits inside the loop so that a queued error does not end the draining; the
      // same exception from the awaited packet reaches the outer handler and fails the call.
      try {
        if (ReceiveStatePacket(std::chrono::nanoseconds::zero()) == StatePacket::none) break;
      } catch (const tarvo::RealtimeMotionException&) {
      }
    }
    switch (ReceiveStatePacket(detail::kFreshStateWait)) {
      case StatePacket::none:
        VARDEK_ERROR("{}: no state packet within {} ms", what, detail::kFreshStateWait.count());
        return false;
      case StatePacket::e_stop:
        VARDEK_ERROR("{}: the state packet carries the controller's e stop", what);
        return false;
      case StatePacket::state:
        break;
    }
  } catch (const std::exception& e) {
    VARDEK_ERROR("{}: state packet refused, {}", what, e.what());
    return false;
  }
  // The finite check matters to JointsArrived: a NaN joint would drop out of the std::max in
  // LargestJointDistance and could pass for an arrival.
  if (robot_->getStateData("q_m", joints) != 0 || !detail::AllFinite(joints)) {
    VARDEK_ERROR("{}: the state packet holds no six finite joints", what);
    return false;
  }
  return true;
}

bool MachineTarvo::JointsArrived(const char* what, const std::array<double, 6>& target) {
  std::array<double, 6> joints{};
  if (!AwaitFreshState(what, joints)) {
    VARDEK_ERROR("{} not confirmed, no fresh state", what);
    return false;
  }
  const double distance = detail::LargestJointDistance(joints, target);
  // The worst joint decides, limit included: five joints on target and one 0.012 rad off fail the
  // 0.01 rad tolerance.
  if (distance <= detail::kArrivalJointTolerance) return true;
  VARDEK_ERROR("{} not confirmed, the arm at [{}] is {} rad from the target [{}], more than {} rad",
               what, fmt::join(joints, ", "), distance, fmt::join(target, ", "),
               detail::kArrivalJointTolerance);
  return false;
}

bool MachineTarvo::FlangeArrived(const char* what, const std::array<double, 16>& target) {
  std::array<double, 6> joints{};
  if (!AwaitFreshState(what, joints)) {
    VARDEK_ERROR("{} not confirmed, no fresh state", what);
    return false;
  }
  std::error_code ec;
  const tarvo::CartesianPosition flange =
      robot_->cartPosture(tarvo::CoordinateType::flange_in_base, ec);
  if (VARDEK_EC_FAILED(ec) || !detail::AllFinite(flange.trans) || !detail::AllFinite(flange.rpy)) {
    VARDEK_ERROR("{} not confirmed, no flange pose", what);
    return false;
  }
  // The 16 values are read row by row, so the target position is elements 3, 7 and 11.
  const Eigen::Matrix<double, 4, 4, Eigen::RowMajor> pose(target.data());
  const Eigen::Vector3d position(flange.trans[0], flange.trans[1], flange.trans[2]);
  const Eigen::Matrix3d rotation = detail::RPYToMatrix(flange.rpy[0], flange.rpy[1], flange.rpy[2]);
  const double distance = (position - pose.block<3, 1>(0, 3)).norm();
  // The transposed target rotation times the measured one is the turn left between them; its angle
  // is zero when they agree, whatever the axis.
  const double angle = Eigen::AngleAxisd(pose.block<3, 3>(0, 0).transpose() * rotation).angle();
  if (distance <= detail::kArrivalDistance && angle <= detail::kArrivalAngle) return true;
  VARDEK_ERROR(
      "{} not confirmed, the flange at [{}] is {} m and {} rad from the target [{}, {}, {}], "
      "more than {} m or {} rad",
      what, fmt::join(flange.trans, ", "), distance, angle, pose(0, 3), pose(1, 3), pose(2, 3),
      detail::kArrivalDistance, detail::kArrivalAngle);
  return false;
}

// A negative index means no retry is wanted, so nothing is awaited. Otherwise the index survives
// only if a fresh state arrives; -1 tells the caller not to retry.
void MachineTarvo::RefuseRetryWithoutState(int& finish_index) {
  if (finish_index < 0) return;
  std::array<double, 6> joints{};
  if (AwaitFreshState("retry", joints)) return;
  VARDEK_ERROR("no fresh state before a retry, no retry");
  finish_index = -1;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
