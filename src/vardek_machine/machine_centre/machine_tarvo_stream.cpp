// Streamed joint control on the real arm: the set-up for joint impedance, the alignment on the
// arm's own position, and the loop that follows the streamed targets until a stop, an e-stop,
// a bad target or the machine's end stops it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_helpers.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"
#include "vardek_machine/machine_centre/machine_tarvo_stream_cycle.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

constexpr auto kStreamAfterCalibration = std::chrono::milliseconds(10);
constexpr double kStreamAlignmentSpeed = 0.2;
constexpr double kStreamCommandCutoff = 10.0;     // Hz, the library's own command filter
constexpr double kStreamControllerFilter = 10.0;  // Hz, joint, Cartesian and torque
constexpr std::array<double, 6> kStreamJointImpedance = {500, 500, 500, 50, 50, 50};
constexpr int kStreamLoopPriority = 0;

}  // namespace

bool MachineTarvo::StreamEndRequested() const { return StopRequested() || stream_closing_.load(); }

bool MachineTarvo::StreamStartRefused(const char* what) const {
  if (MotionStopRequested(what)) return true;
  if (stream_closing_.load()) {
    VARDEK_INFO("{} not started, the machine closes", what);
    return true;
  }
  return false;
}

template <typename Start>
bool MachineTarvo::StartStreamMotion(const char* what, Start&& start) {
  return StartKeptMotion(
      what, [this](const char* name) { return StreamStartRefused(name); },
      std::forward<Start>(start));
}

bool MachineTarvo::ContinuousMoveFunc() {
  const detail::ScopedFlag running(stream_running_);
  if (e_stop_flag_.load()) {
    VARDEK_ERROR("streamed control refused, e stop flag set");
    return false;
  }
  if (StreamStartRefused("streamed control")) return false;
  std::error_code ec;
  try {
    VARDEK_CHECK(RTInit());
    VARDEK_CHECK(CalibrateSensor());
    std::this_thread::sleep_for(kStreamAfterCalibration);
    const RtControllerScope controller(*this);

    const StreamCycle::Machine hooks{
        [this] { return EStopRequested(); },
        [this] { return StreamEndRequested(); },
        [this](StreamCycle::Point& point) { return single_point_queue_ptr_->TimedPop(point, 0.0); },
        [this](Info& info) { GetSingleInfo(info, false); },
        [this](const Info& info) { PublishLoopStatus(info); },
        // The controller lives as long as the robot; the cycle may outlive this call.
        [rt = &*controller] { return rt->timeoutCycles(); },
    };
    StreamCycle::Joints start{};
    std::shared_ptr<StreamCycle> cycle;
    {
      std::lock_guard<std::mutex> lock(robot_mutex_);
      start = robot_->jointPos(ec);
      if (VARDEK_EC_FAILED(ec)) return false;
      if (!detail::AllFinite(start)) {
        VARDEK_ERROR("streamed control refused, measured joints not finite");
        return false;
      }
      cycle = std::make_shared<StreamCycle>(hooks, start);
    }
    // Without robot_mutex_: an e-stop's reset must not wait behind the move, which its abort ends.
    if (!StartStreamMotion("stream alignment",
                           [&] { controller->MoveJ(kStreamAlignmentSpeed, start, start); })) {
      return false;
    }

    controller->setFilterLimit(true, kStreamCommandCutoff);
    // The settings' refusals are logged; the stream goes on with the controller's own.
    controller->setFilterFrequency(kStreamControllerFilter, kStreamControllerFilter,
                                   kStreamControllerFilter, ec);
    VARDEK_EC_FAILED(ec);
    controller->setJointImpedance(kStreamJointImpedance, ec);
    VARDEK_EC_FAILED(ec);

    const tarvo::ScopedSchedulingRestore scheduling;
    // The controller keeps its callback after the loop: the cycle is shared with it.
    controller->setControlLoop(std::function<tarvo::JointPosition()>([cycle] {
                                 std::this_thread::sleep_for(kStreamCyclePause);
                                 return (*cycle)();
                               }),
                               kStreamLoopPriority, true);
    if (!StartStreamMotion(
            "stream", [&] { controller->startMove(tarvo::RtControllerMode::joint_impedance); })) {
      return false;
    }
    {
      const detail::StreamReadByLoop status(info_source_);
      const std::lock_guard<std::mutex> stream_lock(stream_mutex_);
      VARDEK_INFO("stream start");
      controller->startLoop(true);
    }
    VARDEK_INFO("stream ended, {}", StreamEndName(cycle->end()));
    return cycle->end() != StreamCycle::End::e_stop && cycle->end() != StreamCycle::End::state_lost;
  } catch (const tarvo::RealtimeMotionException& e) {
    SeeRealtimeError(e);
    if (EStopRequested()) {
      VARDEK_INFO("stream ended by the e stop, {}", e.what());
    } else if (StreamEndRequested()) {
      // A stop aborts the stream as it ends it.
      VARDEK_INFO("stream ended, stop request");
      return true;
    } else {
      VARDEK_ERROR("Unknown exception occurred! {}", e.what());
    }
  } catch (const std::exception& e) {
    VARDEK_ERROR("error: {}, error_code: {}", e.what(), ec.message());
  }
  return false;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
