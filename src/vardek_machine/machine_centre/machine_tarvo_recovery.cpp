// Reset, stop and emergency stop of the real arm: the controller's recovery before every
// motion, and the abort of the real-time motion that a stop, an e-stop or a lost link ends.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/utility/step_timer.h"

namespace orvis::arm_control::machine::tarvo_machine {

using utility::StepTimer;

namespace {

// How often an abort is offered again while a start is under way.
constexpr auto kRecoveryAbortRetry = std::chrono::microseconds(100);
// How often the power state is read while a recovery's "estop" lingers.
constexpr auto kRecoveredPowerPoll = std::chrono::milliseconds(10);

}  // namespace

void MachineTarvo::AbortKeptMotion(const char* why) {
  std::shared_ptr<RtController> controller;
  {
    const std::lock_guard<std::mutex> lock(kept_rt_mutex_);
    controller = kept_rt_controller_;
  }
  if (!controller) return;
  // The library takes an abort once the motion's start is under way; a start that had read the
  // flags before they were raised gets there within its few requests.
  while (!controller->abortMotion()) {
    if (starts_in_flight_.load() == 0) return;
    std::this_thread::sleep_for(kRecoveryAbortRetry);
  }
  VARDEK_INFO("{} aborted the real-time motion", why);
}

void MachineTarvo::MyStopMotion() {
  AbortKeptMotion("stop");
  const std::lock_guard<std::mutex> lock(stop_hook_mutex_);
  if (stop_hook_) stop_hook_();
}

void MachineTarvo::SetStopHook(std::function<void()> hook) {
  const std::lock_guard<std::mutex> lock(stop_hook_mutex_);
  stop_hook_ = std::move(hook);
}

bool MachineTarvo::OperationEnds(const char* what) const {
  const char* why = OperationEndReason();
  if (why == nullptr) return false;
  VARDEK_ERROR("{} stopped, {}", what, why);
  return true;
}

bool MachineTarvo::MyReset() {
  // The e-stop's own reset would re-power the arm: in e-stop, after an e-stop since the
  // operation began (the controller's own among them) and once the node stops, the controller
  // is left alone, and so it is while a person guides the arm.
  if (const char* why = SetUpEndReason()) {
    VARDEK_INFO("arm reset skipped, {}", why);
    return true;
  }
  if (HandGuiding()) {
    VARDEK_INFO("arm reset skipped, hand guiding on");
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
  // One reset at a time, the watch's requests waiting beside it: no reading lands among a
  // recovery's requests but its own.
  const std::lock_guard<std::mutex> reset(reset_mutex_);
  // An e-stop that lands during the recovery, or is found in its log or its power state, stops
  // it before its next step.
  std::error_code ec;
  ReadLogErrors(ec);
  if (VARDEK_EC_FAILED(ec)) return false;
  if (e_stop_presses_.RecoveryAskedFor()) {
    // A press shown only in the power state counts here, before anything could undo it.
    tarvo::PowerState power;
    if (!ReadPowerFor("recovery", power)) return false;
    // Undone by work asked for after them: the e-stops counted before the request.
    const std::uint64_t counted = e_stop_presses_.Counted();
    if (SetUpStops("recoverState")) return false;
    if (!Recover(counted)) return false;
  }
  {
    if (SetUpStops("clearServoAlarm")) return false;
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

bool MachineTarvo::Recover(std::uint64_t counted) {
  // Under way from before its request: the controller may take it before it answers. Its
  // outcome stays in doubt unless the settle shows it took.
  e_stop_presses_.RecoverySent();
  struct Outcome {
    EStopPresses& presses;
    bool known = false;
    ~Outcome() {
      if (!known) presses.RecoveryInDoubt();
    }
  } outcome{e_stop_presses_};
  std::error_code ec;
  const StepTimer timer;
  robot_->recoverState(1, ec);
  timer.Report("recoverState");
  // The library reports only the request's own failure: the controller may have taken it.
  if (VARDEK_EC_FAILED(ec)) return false;
  // The stop the entry reports took the controller out of its control mode.
  ForgetControlMode();
  switch (SettleRecoveredPower()) {
    case Settled::recovered:
      e_stop_presses_.Recovered(counted);
      outcome.known = true;
      return true;
    case Settled::stopped:  // the next step's check ends the recovery
      return true;
    case Settled::outlasted:
      outcome.known = true;
      return false;
    case Settled::failed:
      return false;
  }
  return false;
}

MachineTarvo::Settled MachineTarvo::SettleRecoveredPower() {
  const auto deadline = std::chrono::steady_clock::now() + waits_.after_recover;
  while (true) {
    if (SetUpEndReason() != nullptr) return Settled::stopped;
    std::error_code ec;
    tarvo::PowerState state;
    {
      const std::lock_guard<std::mutex> lock(robot_mutex_);
      state = robot_->powerState(ec);
    }
    const bool doubt = SeenInDoubt(state, ec);
    if (VARDEK_EC_FAILED(ec)) return Settled::failed;
    // The library does not read the recovery's answer: a guard stop that stays is one it left.
    if (doubt || state == tarvo::PowerState::gstop) {
      VARDEK_ERROR("power state {} after recoverState", static_cast<int>(state));
      return Settled::failed;
    }
    if (state != tarvo::PowerState::estop) return Settled::recovered;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        kRecoveredPowerPoll, deadline - std::chrono::steady_clock::now()));
  }
  // The recovery's aftermath, a new e-stop, or one the recovery did not undo.
  e_stop_presses_.RecoveryEStopOutlasted();
  SeePress("its power state after the recovery", true);
  VARDEK_ERROR("power state still estop {} ms after recoverState",
               std::chrono::duration_cast<std::chrono::milliseconds>(waits_.after_recover).count());
  return Settled::outlasted;
}

bool MachineTarvo::MyEStop(bool stop) {
  e_stop_flag_.store(stop);
  VARDEK_INFO("e stop flag set {}", stop);
  if (!stop) return true;
  // The running real-time motion ends within a few cycles; the flag stops what starts next, a
  // stream's cycles and a force move's samples included.
  AbortKeptMotion("e stop");
  if (drag_enabled_.load()) {
    std::error_code ec;
    robot_->disableDrag(ec);
    // A refused switch-off leaves hand guiding on, and every motion refused.
    if (!VARDEK_EC_FAILED(ec)) {
      drag_enabled_.store(false);
      VARDEK_INFO("e stop ended hand guiding");
    }
  }
  return true;
}

void MachineTarvo::OnLinkChange(bool up) {
  if (up) {
    VARDEK_INFO("controller link up");
    return;
  }
  link_lost_.store(true);
  ForgetControlMode();
  if (stream_closing_.load()) return;  // the machine's own end closes the links
  VARDEK_ERROR("controller link lost");
  AbortKeptMotion("the lost link");
}

}  // namespace orvis::arm_control::machine::tarvo_machine
