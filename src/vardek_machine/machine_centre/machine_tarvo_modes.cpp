/*
 * Switches the arm's power, operate mode and motion control mode, and sets the real-time network
 * tolerance, reporting a failure as false. The power state is read first and changed under
 * robot_mutex_, while the two mode setters share mode_mutex_. The last control mode sent is
 * remembered in control_mode_, so a repeat needs no request until ForgetControlMode marks it
 * stale. While a person guides the arm, switching power on is refused, and so is any operate mode
 * but manual and any control mode but idle.
 */
#include <exception>
#include <system_error>
#include <thread>

#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

constexpr int kModesToleranceMin = 0;
constexpr int kModesToleranceMax = 100;

}  // namespace

bool MachineTarvo::ArmSetPowerState(bool on) {
  try {
    std::error_code ec;
    const tarvo::PowerState state = ReadPowerState(ec);
    if (ec) {
      VARDEK_ERROR("Get power state error: {}", ec.message());
      return false;
    }
    // Compares "is on" with "wanted on": a power-off in "estop" gives false == false and returns
    // true with nothing sent, since only "on" needs switching off.
    if ((state == tarvo::PowerState::on) == on) return true;
    // Power on only from "off": "estop", "gstop" and a state the library does not know are
    // left as they are.
    if (on && state != tarvo::PowerState::off) {
      VARDEK_ERROR("power on refused, power state {}", static_cast<int>(state));
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(robot_mutex_);
      // Nothing powers the arm in an emergency stop, after one since the operation began, once
      // the node stops or while a person guides it; read once the lock is held, right before
      // the change, so that an e-stop during the query or the wait for the lock holds.
      if (const char* why = on ? SetUpEndReason() : nullptr) {
        VARDEK_ERROR("power on refused, {}", why);
        return false;
      }
      if (on && HandGuiding()) {
        VARDEK_ERROR("power on refused, hand guiding on");
        return false;
      }
      robot_->setPowerState(on, ec);
    }
    // The wait runs outside robot_mutex_, so it does not hold up others who need the lock; the
    // result of setPowerState stays in ec and is judged after it.
    std::this_thread::sleep_for(waits_.power_change);
    if (ec) {
      VARDEK_ERROR("Set power state error: {}", ec.message());
      return false;
    }
    VARDEK_INFO("Power state set to {}", on ? "ON" : "OFF");
    return true;
  } catch (const std::exception& e) {
    VARDEK_ERROR("Set power state exception: {}", e.what());
    return false;
  }
}

bool MachineTarvo::ArmSetOperateMode(OperateMode mode) {
  if (mode != OPERATE_MODE_MANUAL && HandGuiding()) {
    VARDEK_ERROR("operate mode {} refused, hand guiding on", static_cast<int>(mode));
    return false;
  }
  std::lock_guard<std::mutex> lock(mode_mutex_);
  std::error_code ec;
  const tarvo::OperateMode current = robot_->operateMode(ec);
  VARDEK_EC_FAILED(ec);
  try {
    switch (mode) {
      case OPERATE_MODE_MANUAL:
        if (current != tarvo::OperateMode::manual) {
          robot_->setOperateMode(tarvo::OperateMode::manual, ec);
          VARDEK_EC_FAILED(ec);
        }
        break;
      case OPERATE_MODE_AUTO_MATIC:
        if (current != tarvo::OperateMode::automatic) {
          robot_->setOperateMode(tarvo::OperateMode::automatic, ec);
          VARDEK_EC_FAILED(ec);
        }
        break;
      default:
        VARDEK_ERROR("Invalid operate mode: {}", static_cast<int>(mode));
        return false;
    }
    // ec holds the result of the mode change if one was sent, otherwise that of the read, so a
    // failed read with nothing to change also returns false.
    if (ec) {
      VARDEK_ERROR("arm set operation mode error: {}", ec.message());
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    VARDEK_ERROR("Set operate mode exception: {}", e.what());
    return false;
  }
}

bool MachineTarvo::ArmSetControlMode(TarvoControlMode mode) {
  if (mode != TARVO_CONTROL_MODE_IDLE && HandGuiding()) {
    VARDEK_ERROR("control mode {} refused, hand guiding on", static_cast<int>(mode));
    return false;
  }
  std::lock_guard<std::mutex> lock(mode_mutex_);
  // Reading and clearing the flag is one atomic step: a ForgetControlMode that lands just after it
  // is kept for the next call.
  if (control_mode_stale_.exchange(false)) control_mode_ = kNoControlMode;
  const int requested = static_cast<int>(mode);
  if (control_mode_ == requested) {
    VARDEK_INFO("cur mode {} wanted mode {}, no need to set", control_mode_, requested);
    return true;
  }
  const bool known =
      requested >= TARVO_CONTROL_MODE_IDLE && requested <= TARVO_CONTROL_MODE_RT_COMMAND;
  std::error_code ec;
  // The cast relies on both enumerations numbering their modes alike; a value outside the range
  // goes out as Idle.
  robot_->setMotionControlMode(
      known ? static_cast<tarvo::MotionControlMode>(requested) : tarvo::MotionControlMode::Idle,
      ec);
  // A failed request leaves control_mode_ unchanged, so asking for the same mode again sends it
  // again.
  if (VARDEK_EC_FAILED(ec)) return false;
  if (!known) VARDEK_WARN("Unknown control mode, set to Idle");
  VARDEK_INFO("Control mode set to {}", requested);
  control_mode_ = requested;
  return true;
}

// Raises only an atomic flag, so a caller such as OnLinkChange never waits for mode_mutex_;
// ArmSetControlMode drops the remembered mode on its next call.
void MachineTarvo::ForgetControlMode() { control_mode_stale_.store(true); }

bool MachineTarvo::SetRtNetworkTolerance(int percent) {
  // Checked while still signed, as -1 cast to unsigned would become a huge percentage; 0 and 100
  // themselves pass.
  if (percent < kModesToleranceMin || percent > kModesToleranceMax) {
    VARDEK_INFO("NetworkTolerance must be 0~100");
    return false;
  }
  std::error_code ec;
  robot_->setRtNetworkTolerance(static_cast<unsigned int>(percent), ec);
  return !VARDEK_EC_FAILED(ec);
}

}  // namespace orvis::arm_control::machine::tarvo_machine
