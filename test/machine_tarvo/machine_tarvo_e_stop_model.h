// A model controller for the real arm's e-stop count (EStopCount) and the reset's recovery
// decisions, with one ground truth: which presses happened and how each shows itself, when each
// work was asked, which recoveries the controller took, and which signs reached the node. Every
// event of its alphabet is a step of a World; a World knows which events may come next and
// judges each step:
// - safety: no work asked before a press recovers, powers or moves the arm after it once a sign
//   of that press the node can tell apart has reached it;
// - liveness (Settle): once the last press is released, every sign delivered and the watch has
//   read what it reads, works asked then, seconds apart, succeed at their first try when the
//   node had a sign of every press (its flag, its notification or its e-stop state); otherwise
//   within one try more than the signs of the presses the node had none of, and two more while a
//   full read of the log cannot show where it ends.
// The works run the reset's steps in the machine's order (ArmReset, Recover,
// SettleRecoveredPower, ArmSetPowerState and the move), each answer of the controller at once or
// as an event of its own, later. One reset at a time, and the watch's requests only beside none
// (the machine's reset lock): so nothing reads the power state or the log between a recovery's
// request and its answer but that recovery's own settle, and the controller's take of it within
// that window cannot be told from a take at its request (a press between the two is one before
// the recovery's step or after it, seen by the settle; the take may also come only before the
// answer, with the controller's events and the node's deliveries between the two). The watch
// (EStopWatcher) reads the log and the power state as events of their own, whenever it may: the log
// at a sighting, while the count is watched and once more when it is seen to end; the power state
// at a sighting, while it is marked "estop", and once a recovery's "estop" can linger no more. A
// recovery's lingering "estop" ends before two seconds pass on the node's clock (the count's bound
// on a linger).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vardek_machine/machine_centre/machine_tarvo_e_stop_count.h"

namespace machine_tarvo_test::e_stop_model {

using orvis::arm_control::machine::tarvo_machine::EStopCount;

// How far the alphabet reaches: presses, works asked in all and at once, other error entries,
// and which parts of it are drawn (all, but for a run by hand that looks at some of them).
struct Bounds {
  int presses = 2;
  int works = 3;
  int works_at_once = 2;
  int other_errors = 1;
  // The signs a press may show, a bit each: 1 flag, 2 power, 4 notification, 8 log entry; a
  // set of such masks, a bit each.
  std::uint32_t press_signs = ~0u;
  std::uint32_t first_press_signs = ~0u;  // of those, the first press's
  bool held_presses = true;               // released by an event of its own
  bool entries_of_one_second = true;
  bool repeated_notifications = true;
  bool presses_without_entry = true;
  bool old_packets = true;
  bool late_answers = true;  // a power reading answered after later events
  bool short_reads = true;
  bool reordered_reads = true;
  bool doubts = true;
  bool slow_recoveries = true;
  bool refused_recoveries = true;
  bool failed_requests = true;
  bool seconds_pass = true;  // once, the controller's clock leaves its second for good
  bool cleared_logs = true;  // once, the controller's log is cleared; once, its oldest entry goes
  bool watch = true;         // the watch's reads
  bool checks = true;        // a motion's own power readings, beside a reset too
};

// The state packets' flag: while the button is held, or until a recovery takes.
enum class FlagMode : std::uint8_t { while_held, until_recovery };

struct Event {
  enum class Kind : std::uint8_t {
    press,  // a flag, b power, c notification, d log entry, e a new second, f released
    release,
    other_error,    // e a new second
    linger_ends,    // a slow recovery's "estop" ends by itself
    seconds_pass,   // two seconds pass on both clocks
    log_cleared,    // the controller's log is cleared
    entry_expires,  // the oldest entry of the controller's log goes
    flag_read,      // the node reads the packets' present flag
    old_packet,     // a press: a packet of its flag read late, the present read later
    notification,   // a press
    ask,            // a work asked
    step,           // a work; b, c: what the controller answers
    watch_log,      // the watch reads the log: b as a work's log step
    watch_power,    // the watch asks for the power state (b how it is answered), or has its
                    // answer: b the epoch it shows, -1 a doubt
    check_power,    // a motion's own power reading (a retry's, a force move's, after a loop),
                    // as the watch's
  };
  Kind kind;
  int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

class World {
 public:
  World(FlagMode mode, Bounds bounds);

  std::vector<Event> Next() const;
  std::string Label(const Event& event) const;
  // Applies `event`: what it breaks, or empty.
  std::string Apply(const Event& event);
  // Releases the button, ends every work, delivers every sign and ends a linger, lets the watch
  // read, then asks works one at a time with plain answers until one succeeds: what that
  // breaks, or empty.
  std::string Settle();
  // Of everything that decides what comes next and how it is judged.
  std::uint64_t Hash() const;

 private:
  struct Press {
    bool flag = false, power = false, notify = false, entry = false;
    std::uint8_t notifications = 0;
    bool raised_flag = false, old_packet_read = false;
    int power_epoch = -1;     // the power epoch it raised, -1 when it raised none
    bool power_read = false;  // a reading showed that epoch's "estop"
    bool sign_read = false;   // a notification or a rise of its flag reached the node
    bool entry_read = false;  // a read showed its entry, told apart from equal ones before it
  };
  struct LogLine {
    int second;
    int press;  // -1: another error
    bool cleared = false;
  };
  enum class Stage : std::uint8_t {
    log,
    power_answer,
    recovery,
    recovery_answer,
    settle,
    power_on,
    done
  };
  enum Outcome { taken, slow, refused, failed_taken, failed_untaken };
  struct Work {
    Stage stage = Stage::log;
    std::uint64_t generation = 0;
    int presses_before = 0;
    std::uint64_t reading = 0;
    int reading_epoch = 0;
    std::uint64_t counted = 0;
    // The recovery it sent: what the controller does with it, and whether it does so only
    // before the request's answer.
    Outcome outcome = taken;
    bool taken_late = false;
    bool succeeded = false;
  };
  // A power reading under way: its number and the epoch when it was asked.
  struct Reading {
    bool under_way = false;
    std::uint64_t read = 0;
    int epoch = 0;
  };
  // The watch: what it owes, what it saw of the count last, and its power reading.
  struct Watch {
    bool log_owed = false, power_owed = false;
    bool was_watched = false, was_marked = false;
    Reading reading;
    EStopCount::Clock::time_point last_power{};
  };
  // A power reading's answer: the present state, a doubt, or later (an event of its own).
  enum Answer { present, in_doubt, later };
  static constexpr int kUnreadable = 100;

  void AddSteps(int w, std::vector<Event>& next) const;
  void AddLogReads(std::vector<Event>& next, Event::Kind kind, int a) const;
  std::vector<Outcome> Outcomes() const;
  std::string Step(Work& work, const Event& event);
  std::string LogStep(Work& work, int read, int answer);
  std::string PowerAnswer(Work& work, int epoch);
  std::string RecoveryStep(Work& work, Outcome outcome, bool taken_late);
  std::string RecoveryAnswer(Work& work, int settle);
  // The controller does what `outcome` says with a recovery (refused while the button is held).
  void Take(Outcome outcome);
  std::string SettleStep(Work& work, int answer);
  std::string PowerOnStep(Work& work, int answer);
  void WatchLog(int read);
  // A power reading asked (`answer` present, in doubt or later) or answered (`answer` the epoch
  // it shows, -1 a doubt), as `reading` stands; `log_read_owed` as SeePower's.
  void PowerReading(Reading& reading, int answer, bool log_read_owed);
  void AddPowerReadings(const Reading& reading, Event::Kind kind, std::vector<Event>& next) const;
  bool MayWatchLog() const;
  bool MayWatchPower() const;
  void WatchAfter();

  void CountEStop() { ++generation_; }
  // The count took a sign: the watch reads the power state, and the log when `log_read_owed`
  // (not for a read of the log, nor for the watch's own power reading).
  void Sighted(bool log_read_owed);
  // A log read counted and the watch told (a read of a work or of the watch).
  void ReadLog(int read);
  // A power reading's answer for `epoch` (-1: in doubt) seen as the machine sees it.
  void SeePower(std::uint64_t read, int epoch, bool log_read_owed);
  static void End(Work& work) { work.stage = Stage::done; }
  bool EStopRaised() const { return epoch_e_stop_[epoch_]; }
  bool ResetUnderWay() const;
  EStopCount::Clock::time_point Now() const;
  void NewEpoch(bool e_stop, int press);
  void LeaveEStop();
  void Release();
  void DeliverFlag();
  void PassTime(int seconds);
  // A power reading showing the state of `epoch` reached the node.
  void Delivered(int epoch);
  EStopCount::LogReading Read(int read) const;
  void NoteEntriesRead(const std::vector<EStopCount::LogEntry>& entries);
  bool Told(const Press& press) const;
  // What `work` breaks by doing `what` now, or empty.
  std::string Judge(const Work& work, const char* what) const;
  // The tries a work asked after the release may fail, and whether it must succeed at once.
  std::size_t Allowance() const;

  EStopCount count_{std::chrono::seconds(2)};
  std::uint64_t generation_ = 0;
  FlagMode mode_;
  Bounds bounds_;
  // The controller: its button, its power epochs (each "estop" or not, and the press that
  // raised it), a slow recovery's lingering "estop" and the second it began, its flag, its log
  // and its clock's second.
  bool held_ = false;
  int epoch_ = 0;
  std::vector<bool> epoch_e_stop_{false};
  std::vector<int> epoch_press_{-1};
  bool linger_ = false;
  int linger_from_ = 0;
  bool flag_up_ = false;
  int flag_press_ = -1;
  std::vector<LogLine> log_;
  int second_ = 0;  // the node's clock shows it too
  bool seconds_passed_ = false;
  bool log_cleared_ = false, entry_expired_ = false;
  int other_errors_ = 0;
  std::vector<Press> presses_;
  // The node: the flag as it last read it, the newest second its log reads showed.
  bool node_flag_up_ = false;
  int newest_second_read_ = 0;
  std::vector<Work> works_;
  Watch watch_;
  Reading check_;
};

}  // namespace machine_tarvo_test::e_stop_model
