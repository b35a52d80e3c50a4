// The controller's own e-stop as the real arm's machine sees it: the e-stop flag of the state
// packets, the power state "estop", the "log.user" notification and a new newest error entry of
// the controller's log naming it. Each sighting is counted in the e-stop generation, so that
// every operation asked for before it ends without undoing it; only a recovery asked for after
// it (ArmReset) resets the controller's e-stop.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

// Whether a text of the controller or the library names an e-stop: the library's text of the
// state packets' flag 5 ("(5-EStop)", "急停触发 (5-kEstop)"), its refusal in e-stop ("RT mode
// EStop is pressed"), and the log entries of a pressed e-stop ("emergency stop pressed").
bool NamesEStop(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* name : {"estop", "e-stop", "emergency stop", "emergency-stop", "急停"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

// What tells one newest error entry of the log from another; "" for none.
std::string NewestErrorKey(const std::vector<tarvo::LogInfo>& errors) {
  if (errors.empty()) return "";
  const tarvo::LogInfo& entry = errors.front();
  return std::to_string(entry.errCode) + "|" + entry.time + "|" + entry.content;
}

}  // namespace

MachineTarvo::StatePacket MachineTarvo::ReceiveStatePacket(std::chrono::nanoseconds timeout) {
  try {
    if (robot_->updateRobotState(timeout) == 0) return StatePacket::none;
  } catch (const tarvo::RealtimeMotionException& e) {
    if (!NamesEStop(e.what())) throw;
    SeeStatePacketEStop(true);
    return StatePacket::e_stop;
  }
  SeeStatePacketEStop(false);
  return StatePacket::state;
}

void MachineTarvo::SeeStatePacketEStop(bool flagged) {
  if (packet_e_stop_.exchange(flagged) != flagged && flagged) {
    CountControllerEStop("its state packets");
  }
}

void MachineTarvo::SeeRealtimeError(const std::exception& error) {
  if (NamesEStop(error.what())) SeeStatePacketEStop(true);
}

tarvo::PowerState MachineTarvo::ReadPowerState(std::error_code& ec) {
  const tarvo::PowerState state = robot_->powerState(ec);
  if (!ec && state == tarvo::PowerState::estop) SeeControllerEStop("its power state");
  return state;
}

void MachineTarvo::SeeUserLog(const std::string& text) {
  if (NamesEStop(text)) SeeControllerEStop("its log notification");
}

void MachineTarvo::TakeNewestLogError() {
  std::error_code ec;
  const std::vector<tarvo::LogInfo> errors =
      robot_->queryControllerLog(1, {tarvo::LogInfo::error}, ec);
  if (ec) {
    VARDEK_WARN("controller log not read at start-up, its newest error entry unknown: {}",
                ec.message());
    return;
  }
  const std::lock_guard<std::mutex> lock(log_error_mutex_);
  newest_log_error_ = NewestErrorKey(errors);
}

void MachineTarvo::SeeNewestLogError(const std::vector<tarvo::LogInfo>& errors) {
  const std::string key = NewestErrorKey(errors);
  bool is_new = false;
  {
    const std::lock_guard<std::mutex> lock(log_error_mutex_);
    // Unknown before: the entry may be older than the node, whose start-up recovered it.
    is_new = newest_log_error_.has_value() && *newest_log_error_ != key;
    newest_log_error_ = key;
  }
  if (is_new && NamesEStop(errors.front().content)) {
    SeeControllerEStop("the newest error entry of its log");
  }
}

void MachineTarvo::SeeControllerEStop(const char* where) {
  if (controller_e_stop_latched_.load()) return;
  CountControllerEStop(where);
}

void MachineTarvo::CountControllerEStop(const char* where) {
  controller_e_stop_latched_.store(true);
  // Counted before the abort: whoever sees the motion end sees the count.
  CountArmEStop();
  VARDEK_WARN("controller e stop seen in {}: nothing asked for before it moves or recovers", where);
  // The controller's e-stop takes it out of its control mode.
  ForgetControlMode();
  AbortKeptMotion("the controller's e stop");
}

void MachineTarvo::MyBeforeRetry() {
  std::error_code ec;
  {
    const std::lock_guard<std::mutex> lock(robot_mutex_);
    ReadPowerState(ec);
  }
  // A failed read leaves the decision to the reset, whose own requests fail alike.
  VARDEK_EC_FAILED(ec);
}

}  // namespace orvis::arm_control::machine::tarvo_machine
