// The controller's own e-stop as the real arm's machine sees it: the e-stop flag of the state
// packets, the power state "estop", the "log.user" notification of a press and a new entry of
// the controller's log reporting one. The machine counts presses in the e-stop generation, so
// that every operation asked for before one ends without undoing it; only a recovery asked for
// after it (ArmReset) resets the controller's e-stop. Which signs are presses of their own is
// EStopPresses's rule; a power reading in doubt counts as a press it may hide. While the e-stop
// stands, the watch (EStopWatcher, on machine_status_thread_) reads what the next motion's reset
// would meet first: the log and the power state.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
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

// Reads the newest error entries of the log as EStopPresses tells them apart (by code, time and
// text); `ec` set when the read fails.
EStopPresses::LogReading ReadErrorEntries(tarvo::pavlinRobot& robot, std::error_code& ec) {
  EStopPresses::LogReading read;
  read.limit = kLogEntriesRead;
  read.asked = EStopPresses::Clock::now();
  const std::vector<tarvo::LogInfo> errors =
      robot.queryControllerLog(kLogEntriesRead, {tarvo::LogInfo::error}, ec);
  read.answered = EStopPresses::Clock::now();
  for (const tarvo::LogInfo& entry : errors) {
    read.entries.push_back({std::to_string(entry.errCode) + "|" + entry.time + "|" + entry.content,
                            entry.time, ReportsPress(entry.errCode, entry.content)});
  }
  return read;
}

}  // namespace

bool MachineTarvo::PowerAllowsGoingOn(tarvo::PowerState state, const std::error_code& ec) {
  return !ec && (state == tarvo::PowerState::on || state == tarvo::PowerState::off);
}

bool MachineTarvo::PowerInDoubt(tarvo::PowerState state, const std::error_code& ec) {
  return ec || state == tarvo::PowerState::unknown;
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
  if (packet_e_stop_.exchange(flagged) == flagged || !flagged) return;
  e_stop_presses_.PressShown();
  SeePress("its state packets", true);
}

void MachineTarvo::SeeRealtimeError(const std::exception& error) {
  if (NamesEStop(error.what())) SeeStatePacketEStop(true);
}

tarvo::PowerState MachineTarvo::ReadPowerState(std::error_code& ec, bool log_read_owed) {
  const std::uint64_t read = e_stop_presses_.PowerReadAsked();
  tarvo::PowerState state;
  {
    const std::lock_guard<std::mutex> lock(robot_mutex_);
    state = robot_->powerState(ec);
  }
  // Seen once the lock is left: a count aborts the running motion.
  SeePowerReading(read, state, ec, log_read_owed);
  return state;
}

bool MachineTarvo::SeenInDoubt(tarvo::PowerState state, const std::error_code& ec) {
  if (!PowerInDoubt(state, ec)) return false;
  CountEStop("a power reading in doubt");
  return true;
}

void MachineTarvo::SeePowerReading(std::uint64_t read, tarvo::PowerState state,
                                   const std::error_code& ec, bool log_read_owed) {
  if (SeenInDoubt(state, ec)) return;
  switch (e_stop_presses_.PowerRead(read, state == tarvo::PowerState::estop)) {
    case EStopPresses::PowerSign::press:
      SeePress("its power state", log_read_owed);
      break;
    case EStopPresses::PowerSign::press_counted_before:
      VARDEK_INFO("controller e stop seen in its power state: the press counted before");
      break;
    case EStopPresses::PowerSign::none:
      break;
  }
}

void MachineTarvo::SeeUserLog(int code, const std::string& text) {
  if (!ReportsPress(code, text)) return;
  e_stop_presses_.PressShown();
  SeePress("its log notification", true);
}

void MachineTarvo::TakeNewestLogErrors() {
  std::error_code ec;
  const EStopPresses::LogReading read = ReadErrorEntries(*robot_, ec);
  if (ec) {
    VARDEK_WARN("controller log not read at start-up, its newest error entry unknown: {}",
                ec.message());
    return;
  }
  e_stop_presses_.LogKnown(read);
}

void MachineTarvo::ReadLogErrors(std::error_code& ec) {
  const EStopPresses::LogReading read = ReadErrorEntries(*robot_, ec);
  if (ec) return;
  if (e_stop_presses_.LogRead(read) > 0) SeePress("a new entry of its log", false);
}

void MachineTarvo::SeePress(const char* where, bool log_read_owed) {
  // Watched before the line: whoever reads the line finds the watch owing its reads.
  e_stop_watch_.Sighted(log_read_owed);
  CountEStop(where);
}

void MachineTarvo::CountEStop(const char* where) {
  // Counted before the abort: whoever sees the motion end sees the count.
  CountArmEStop();
  VARDEK_WARN(
      "controller e stop seen in {}: first seen after the motions under way or waiting were "
      "asked for, which end without moving; a motion asked for now recovers the arm",
      where);
  // The controller's e-stop takes it out of its control mode.
  ForgetControlMode();
  AbortKeptMotion("the controller's e stop");
}

EStopWatcher::Read MachineTarvo::WatchLog() {
  const std::unique_lock<std::mutex> reset(reset_mutex_, std::try_to_lock);
  if (!reset.owns_lock()) return EStopWatcher::Read::not_now;
  std::error_code ec;
  ReadLogErrors(ec);
  if (!ec) return EStopWatcher::Read::made;
  VARDEK_WARN("controller log not read while its e stop is watched: {}", ec.message());
  return EStopWatcher::Read::failed;
}

EStopWatcher::Read MachineTarvo::WatchPower() {
  const std::unique_lock<std::mutex> reset(reset_mutex_, std::try_to_lock);
  if (!reset.owns_lock()) return EStopWatcher::Read::not_now;
  const std::optional<EStopPresses::Clock::time_point> placed_from =
      e_stop_presses_.Watching().placed_from;
  if (!placed_from || EStopPresses::Clock::now() < *placed_from) {
    return EStopWatcher::Read::not_now;
  }
  // Its own reading owes no read of the log: the watch has made one for the sign it reads for.
  std::error_code ec;
  const tarvo::PowerState state = ReadPowerState(ec, false);
  return PowerInDoubt(state, ec) ? EStopWatcher::Read::failed : EStopWatcher::Read::made;
}

bool MachineTarvo::ReadPowerFor(const char* what, tarvo::PowerState& state) {
  std::error_code ec;
  state = ReadPowerState(ec);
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
