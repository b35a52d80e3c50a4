// The controller's own e-stop as the real arm's machine sees it: the e-stop flag of the state
// packets, the power state "estop", the "log.user" notification of a press and a new entry of
// the controller's log reporting one. Each sighting is counted in the e-stop generation, so that
// every operation asked for before it ends without undoing it; only a recovery asked for after
// it (ArmReset) resets the controller's e-stop. The flag and the power state are levels, each
// counted when it rises; a notification is an event, each counted, and so is a new log entry
// but for the presses seen otherwise since the log was read last.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

// The controller's code of a pressed e-stop button: its log entry's, and its notification's
// (which the library negates).
constexpr int kEStopPressedCode = 3;
// The most entries the library reads of the log at once: enough to tell one new entry from two.
constexpr unsigned int kLogEntriesRead = 10;

// How a text names an e-stop: the library's text of the state packets' flag 5 ("(5-EStop)",
// "急停触发 (5-kEstop)") and of its refusal in e-stop ("RT mode EStop is pressed"), and the
// controller's log texts.
constexpr const char* kEStopNames[] = {"estop", "e-stop", "emergency stop", "emergency-stop",
                                       "急停"};
// How a log text reports an e-stop pressed; one that reports it released or reset has none.
constexpr const char* kPressWords[] = {"pressed", "triggered", "按下", "触发"};

template <std::size_t N>
bool ContainsAny(const std::string& text, const char* const (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&text](const char* word) { return text.find(word) != std::string::npos; });
}

std::string Lowered(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Whether a library exception's text names an e-stop.
bool NamesEStop(const std::string& text) { return ContainsAny(Lowered(text), kEStopNames); }

// Whether a log entry or notification reports an e-stop pressed: by its code, or by a text
// naming an e-stop pressed or triggered.
bool ReportsPress(int code, const std::string& text) {
  if (std::abs(code) == kEStopPressedCode) return true;
  const std::string lower = Lowered(text);
  return ContainsAny(lower, kEStopNames) && ContainsAny(lower, kPressWords);
}

// What tells one error entry of the log from another.
std::string LogErrorKey(const tarvo::LogInfo& entry) {
  return std::to_string(entry.errCode) + "|" + entry.time + "|" + entry.content;
}

}  // namespace

bool MachineTarvo::PowerAllowsGoingOn(tarvo::PowerState state, const std::error_code& ec) {
  return !ec && (state == tarvo::PowerState::on || state == tarvo::PowerState::off);
}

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
  if (!ec) SeePowerEStop(state == tarvo::PowerState::estop);
  return state;
}

void MachineTarvo::SeePowerEStop(bool e_stop) {
  if (power_e_stop_.exchange(e_stop) != e_stop && e_stop) CountControllerEStop("its power state");
}

void MachineTarvo::SeeUserLog(int code, const std::string& text) {
  if (ReportsPress(code, text)) CountControllerEStop("its log notification");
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
  newest_log_error_ = errors.empty() ? "" : LogErrorKey(errors.front());
  unread_sightings_ = 0;
}

std::vector<tarvo::LogInfo> MachineTarvo::ReadLogErrors(std::error_code& ec) {
  std::vector<tarvo::LogInfo> errors =
      robot_->queryControllerLog(kLogEntriesRead, {tarvo::LogInfo::error}, ec);
  if (ec) return errors;
  std::size_t presses = 0;
  {
    const std::lock_guard<std::mutex> lock(log_error_mutex_);
    // Unknown before: the entries may be older than the node, whose start-up recovered them.
    if (newest_log_error_.has_value()) {
      // The entries before the newest seen last, newest first: all of them once it is no longer
      // among them.
      for (const tarvo::LogInfo& entry : errors) {
        if (LogErrorKey(entry) == *newest_log_error_) break;
        if (ReportsPress(entry.errCode, entry.content)) ++presses;
      }
    }
    newest_log_error_ = errors.empty() ? "" : LogErrorKey(errors.front());
    // The presses seen otherwise since the log was read last have their entries among these.
    const std::size_t seen = std::exchange(unread_sightings_, 0);
    presses = presses > seen ? presses - seen : 0;
  }
  if (presses > 0) CountEStop("a new entry of its log");
  return errors;
}

void MachineTarvo::CountControllerEStop(const char* where) {
  {
    const std::lock_guard<std::mutex> lock(log_error_mutex_);
    ++unread_sightings_;
  }
  CountEStop(where);
}

void MachineTarvo::CountEStop(const char* where) {
  controller_e_stops_.fetch_add(1);
  // Counted before the abort: whoever sees the motion end sees the count.
  CountArmEStop();
  VARDEK_WARN("controller e stop seen in {}: nothing asked for before it moves or recovers", where);
  // The controller's e-stop takes it out of its control mode.
  ForgetControlMode();
  AbortKeptMotion("the controller's e stop");
}

bool MachineTarvo::MyBeforeRetry() {
  std::error_code ec;
  tarvo::PowerState state;
  {
    const std::lock_guard<std::mutex> lock(robot_mutex_);
    state = ReadPowerState(ec);
  }
  if (ec) {
    VARDEK_ERROR("retry refused, power state not read: {}", ec.message());
    return false;
  }
  if (!PowerAllowsGoingOn(state, ec)) {
    VARDEK_ERROR("retry refused, power state {}", static_cast<int>(state));
    return false;
  }
  return true;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
