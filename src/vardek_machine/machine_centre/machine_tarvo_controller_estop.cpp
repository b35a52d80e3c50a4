// The controller's own e-stop as the real arm's machine sees it: the e-stop flag of the state
// packets, the power state "estop", the "log.user" notification of a press and a new entry of
// the controller's log reporting one. The machine counts presses in the e-stop generation, so
// that every operation asked for before one ends without undoing it; only a recovery asked for
// after it (ArmReset) resets the controller's e-stop. One press shows each sign at most once:
// the flag and the power state are levels, seen when they rise, a notification is an event. A
// flag or a notification counts whenever it comes (a second press may show nothing else); the
// power state of a press already counted is the same press. Each press seen otherwise offsets
// one new entry of the log, which counts the presses beyond them. A power reading in doubt
// counts as a press it may hide, offsetting no entry.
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
// How a log text reports an e-stop pressed, and how one reports it released or reset: whole
// words in English ("preset" is none), as they stand in Chinese.
constexpr const char* kPressWords[] = {"pressed", "triggered", "按下", "触发"};
constexpr const char* kReleaseWords[] = {"release", "released", "reset", "复位", "释放", "松开"};

template <std::size_t N>
bool ContainsAny(const std::string& text, const char* const (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&text](const char* word) { return text.find(word) != std::string::npos; });
}

// Whether `word` stands in `text` with no letter of the Latin alphabet either side of it.
bool ContainsWord(const std::string& text, const std::string& word) {
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !letter(text[at - 1])) && (end == text.size() || !letter(text[end]))) {
      return true;
    }
  }
  return false;
}

std::string Lowered(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Whether a library exception's text names an e-stop.
bool NamesEStop(const std::string& text) { return ContainsAny(Lowered(text), kEStopNames); }

// Whether a log entry or notification reports an e-stop pressed: a text saying pressed, with
// the controller's code or naming an e-stop, whatever else it says ("pressed, reset to
// continue"); otherwise the code, unless the text says released or reset.
bool ReportsPress(int code, const std::string& text) {
  const std::string lower = Lowered(text);
  const bool press_code = std::abs(code) == kEStopPressedCode;
  if (ContainsAny(lower, kPressWords)) return press_code || ContainsAny(lower, kEStopNames);
  const bool says_released =
      std::any_of(std::begin(kReleaseWords), std::end(kReleaseWords),
                  [&lower](const char* word) { return ContainsWord(lower, word); });
  return press_code && !says_released;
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
    SeeControllerEStop(EStopSign::flag, "its state packets");
  }
}

void MachineTarvo::SeeRealtimeError(const std::exception& error) {
  if (NamesEStop(error.what())) SeeStatePacketEStop(true);
}

tarvo::PowerState MachineTarvo::ReadPowerState(std::error_code& ec) {
  const std::uint64_t read = ++power_reads_;
  const tarvo::PowerState state = robot_->powerState(ec);
  if (ec || state == tarvo::PowerState::unknown) {
    SeePowerDoubt();
  } else {
    SeePowerEStop(read, state == tarvo::PowerState::estop);
  }
  return state;
}

void MachineTarvo::SeePowerDoubt() {
  {
    const std::lock_guard<std::mutex> lock(controller_e_stop_mutex_);
    // A press it may hide shows its other signs later; its entry in the log counts on its own.
    last_press_signs_ = 0u;
  }
  CountEStop("a power reading in doubt");
}

void MachineTarvo::SeePowerEStop(std::uint64_t read, bool e_stop) {
  {
    const std::lock_guard<std::mutex> lock(controller_e_stop_mutex_);
    // Asked for before a reading that found "estop", the answer tells of the time before it.
    if (!e_stop && read < newest_estop_read_) return;
    if (e_stop) newest_estop_read_ = std::max(newest_estop_read_, read);
  }
  if (power_e_stop_.exchange(e_stop) != e_stop && e_stop) {
    SeeControllerEStop(EStopSign::power, "its power state");
  }
}

void MachineTarvo::SeeUserLog(int code, const std::string& text) {
  if (ReportsPress(code, text)) SeeControllerEStop(EStopSign::notification, "its log notification");
}

void MachineTarvo::SeeControllerEStop(EStopSign sign, const char* where) {
  const auto bit = static_cast<unsigned int>(1u << static_cast<unsigned int>(sign));
  bool same_press = false;
  {
    const std::lock_guard<std::mutex> lock(controller_e_stop_mutex_);
    same_press = last_press_signs_.has_value() && (*last_press_signs_ & bit) == 0;
    if (same_press) {
      *last_press_signs_ |= bit;
    } else {
      last_press_signs_ = bit;
      ++unread_presses_;
    }
  }
  // The power state stays "estop" from a press to its recovery; a flag or a notification may be
  // a press that shows nothing else.
  if (same_press && sign == EStopSign::power) {
    VARDEK_INFO("controller e stop seen in {}: the press counted before", where);
    return;
  }
  CountEStop(where);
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
  const std::lock_guard<std::mutex> lock(controller_e_stop_mutex_);
  newest_log_error_ = errors.empty() ? "" : LogErrorKey(errors.front());
  unread_presses_ = 0;
}

void MachineTarvo::ReadLogErrors(std::error_code& ec) {
  const std::vector<tarvo::LogInfo> errors =
      robot_->queryControllerLog(kLogEntriesRead, {tarvo::LogInfo::error}, ec);
  if (ec) return;
  std::size_t presses = 0;
  {
    const std::lock_guard<std::mutex> lock(controller_e_stop_mutex_);
    // The entries before the newest seen last, newest first: all of them once it is no longer
    // among them, or while it is not known (the safe side).
    for (const tarvo::LogInfo& entry : errors) {
      if (newest_log_error_ && LogErrorKey(entry) == *newest_log_error_) break;
      errors_unrecovered_ = true;
      if (ReportsPress(entry.errCode, entry.content)) ++presses;
    }
    newest_log_error_ = errors.empty() ? "" : LogErrorKey(errors.front());
    // The presses seen otherwise since the log was read last have their entries among these.
    const std::size_t seen = std::exchange(unread_presses_, 0);
    presses = presses > seen ? presses - seen : 0;
    // The newest of them: its entry read, its other signs still to come.
    if (presses > 0) last_press_signs_ = 0u;
  }
  if (presses > 0) CountEStop("a new entry of its log");
}

bool MachineTarvo::RecoveryAskedFor() {
  if (controller_e_stops_.load() != recovered_e_stops_.load()) return true;
  const std::lock_guard<std::mutex> lock(controller_e_stop_mutex_);
  return errors_unrecovered_;
}

void MachineTarvo::TakeRecovery(std::uint64_t counted) {
  recovered_e_stops_.store(counted);
  const std::lock_guard<std::mutex> lock(controller_e_stop_mutex_);
  errors_unrecovered_ = false;
  last_press_signs_.reset();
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

bool MachineTarvo::ReadPowerFor(const char* what, tarvo::PowerState& state) {
  std::error_code ec;
  {
    const std::lock_guard<std::mutex> lock(robot_mutex_);
    state = ReadPowerState(ec);
  }
  if (!ec) return true;
  VARDEK_ERROR("{} refused, power state not read: {}", what, ec.message());
  return false;
}

bool MachineTarvo::MyBeforeRetry() {
  tarvo::PowerState state;
  if (!ReadPowerFor("retry", state)) return false;
  if (!PowerAllowsGoingOn(state, {})) {
    VARDEK_ERROR("retry refused, power state {}", static_cast<int>(state));
    return false;
  }
  return true;
}

}  // namespace orvis::arm_control::machine::tarvo_machine
