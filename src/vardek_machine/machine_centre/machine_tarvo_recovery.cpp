// Reset and emergency stop of the real arm: the controller's recovery before every motion.
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/utility/step_timer.h"

namespace orvis::arm_control::machine::tarvo_machine {

using utility::StepTimer;

bool MachineTarvo::MyReset() {
  stream_stop_requested_.store(true);
  // The e-stop's own reset would re-power the arm: in e-stop the controller is left alone.
  if (e_stop_flag_.load()) {
    VARDEK_INFO("arm reset skipped, e stop flag set");
    return true;
  }
  try {
    VARDEK_CHECK(ArmReset());
  } catch (const std::exception& e) {
    VARDEK_ERROR("get tarvo::exception ,{}", e.what());
    return false;
  }
  return true;
}

bool MachineTarvo::ArmReset() {
  std::error_code ec;
  const std::vector<tarvo::LogInfo> errors =
      robot_->queryControllerLog(1, {tarvo::LogInfo::error}, ec);
  if (VARDEK_EC_FAILED(ec)) return false;
  if (!errors.empty()) {
    const StepTimer timer;
    robot_->recoverState(1, ec);
    timer.Report("recoverState");
    if (VARDEK_EC_FAILED(ec)) return false;
    // The stop the entry reports took the controller out of its control mode.
    ForgetControlMode();
  }
  {
    const StepTimer timer;
    robot_->clearServoAlarm(ec);
    timer.Report("clearServoAlarm");
    if (VARDEK_EC_FAILED(ec)) return false;
  }
  const StepTimer timer;
  VARDEK_CHECK(ArmSetPowerState(true));
  timer.Report("ArmSetPowerState");
  return true;
}

bool MachineTarvo::MyEStop(bool stop) {
  e_stop_flag_.store(stop);
  VARDEK_INFO("e stop flag set {}", stop);
  if (stop) {
    stream_stop_requested_.store(true);
    // The running real-time motion ends at its next cycle; the flag stops what starts next.
    std::lock_guard<std::mutex> lock(kept_rt_mutex_);
    if (kept_rt_controller_ && kept_rt_controller_->abortMotion()) {
      VARDEK_INFO("e stop aborted the real-time motion");
    }
  }
  if (stop && drag_enabled_.exchange(false)) {
    std::error_code ec;
    robot_->disableDrag(ec);
    if (!VARDEK_EC_FAILED(ec)) VARDEK_INFO("e stop ended hand guiding");
  }
  return true;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
