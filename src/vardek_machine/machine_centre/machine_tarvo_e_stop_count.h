// The real arm's controller shows an operator's e-stop by several signs: the e-stop flag of its
// state packets, its power state "estop", a notification of its log and a new entry of its log.
// EStopCount tells them apart into presses, and rules the recovery that undoes them. A sign is
// taken for a press already counted only when the controller itself tells the two apart: the
// same entry of its log, or its power state seen "estop" since the last recovery whose outcome
// is known, with no reading since that showed it end. Every other sign counts a press:
// - every rise of the flag and every notification (either may come late, or twice);
// - the power "estop" while the state is not known raised (it marks it raised), and every
//   "estop" of a reading asked while a recovery was under way or its "estop" may still linger
//   (the recovery's own aftermath, or a press: it marks nothing);
// - every new press entry of the log (a press may show no entry, so no e-stop state stands for
//   one).
// A recovery is under way from its request until its outcome is known; one whose outcome stays
// in doubt may leave its "estop" lingering for `recovery_linger` after that, and no longer. The
// machine watches the power state while a mark stands (the mark ends only on a reading that shows
// its end) and reads the log while a press is not recovered (Watch). A power reading in doubt is no
// sighting: the machine counts it as a press it may hide, and nothing is taken for it. A plain
// value: not thread-safe (EStopPresses is), copyable and comparable, so that every order of signs
// can be tried on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvis::arm_control::machine::tarvo_machine {

class EStopCount {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EStopCount(Clock::duration recovery_linger = std::chrono::seconds(2))
      : recovery_linger_(recovery_linger) {}

  // What a power reading shows: no e-stop, a press, or the e-stop state of a press counted
  // before.
  enum class PowerSign { none, press, press_counted_before };
  // An error entry of the controller's log: what tells it from another (its code, time and
  // text), its time (one second's resolution, as the controller writes it), and whether it
  // reports a press.
  struct LogEntry {
    std::string key;
    std::string time;
    bool press = false;
  };
  // A rise of the state packets' flag, or a notification reporting a press.
  void PressShown();
  // The number of a power reading about to be asked for at `now`: the readings are ordered by
  // it.
  std::uint64_t PowerReadAsked(Clock::time_point now);
  // What the reading numbered `read` shows, as the rule above says; any other state than
  // "estop", read after the state was last seen raised, tells that it ended.
  PowerSign PowerRead(std::uint64_t read, bool e_stop);
  // One read of the log: its error entries, newest first, as a read of at most `limit` gave
  // them, and when the node asked for it and had its answer.
  struct LogReading {
    std::vector<LogEntry> entries;
    std::size_t limit = 0;
    Clock::time_point asked, answered;
  };
  // The presses the entries new since the reads before count. An entry is new when the reads before
  // showed fewer of its key in its second; the order within a second tells nothing, and what is
  // older than all that is known is old. A read that may hide new entries below it counts one press
  // it may hide as well: it is full and none of it older than the newest second known, unless
  // that second had passed on the controller's clock when the read before was asked (none can
  // be added to it since), or it shows less of that second than is known and nothing new. A
  // read that shows less than is known and nothing new is the log as it stands now (cleared,
  // or its oldest entries gone), known from then on; an empty one hides nothing (the log holds
  // no error entry).
  std::size_t LogRead(const LogReading& read);
  // The log as it stands at start-up: its entries count nothing.
  void LogKnown(const LogReading& read);

  // A press counted and not recovered, or an error entry read since the last recovery.
  bool RecoveryAskedFor() const;
  // The presses counted so far: those a recovery sent now undoes.
  std::uint64_t Counted() const;
  // What the machine watches: the controller while the power state is marked "estop" or a
  // press is not recovered, the power state while it is marked, and no reading before
  // `placed_from` (before it, a recovery's "estop" may linger; never while one is under way).
  struct Watch {
    bool watched = false;
    bool marked = false;
    std::optional<Clock::time_point> placed_from;
  };
  Watch Watching() const;
  // A recovery about to be sent: nothing seen before it is still raised, and nothing seen until
  // its outcome is known can be placed.
  void RecoverySent();
  // The recovery sent when `counted` presses were counted took (a power reading after it left
  // "estop"): they and the entries read are recovered.
  void Recovered(std::uint64_t counted);
  // The recovery's outcome is in doubt at `now` (its request failed, its settle ended without a
  // power reading that showed it took): it stays asked for, and its "estop" may linger.
  void RecoveryInDoubt(Clock::time_point now);
  // The power state still "estop" when the recovery's settle ends at `now`: the recovery's
  // aftermath or a press it may hide, which counts as one and marks nothing; the outcome is in
  // doubt.
  void RecoveryEStopOutlasted(Clock::time_point now);

  bool operator==(const EStopCount& other) const;
  bool operator!=(const EStopCount& other) const { return !(*this == other); }
  std::size_t Hash() const;

 private:
  using EntryCounts = std::map<std::pair<std::string, std::string>, std::size_t>;
  // The log as the reads so far know it: how many entries of each second and key (at least),
  // the second below which every entry is old, when the newest second known was first shown
  // (the controller's clock had reached it then), and when the last read was asked.
  struct KnownLog {
    EntryCounts entries;
    std::string floor;
    Clock::time_point newest_shown, last_asked;
  };
  static constexpr std::uint64_t kNoReadPlaced = std::numeric_limits<std::uint64_t>::max();
  // The most entries known: older ones are let go, and the floor rises.
  static constexpr std::size_t kKnownEntries = 320;
  // How long after a read showed a second the controller's clock has surely left it: a second,
  // and one more for the rounding of the entries' times and the two clocks' rates.
  static constexpr Clock::duration kSecondLeft = std::chrono::seconds(2);

  // The entries of a read new since the log known, whether the read may hide more, and whether
  // it shows less than is known.
  struct NewEntries {
    std::vector<const LogEntry*> entries;
    bool may_hide_more = false;
    bool shows_less = false;
  };
  NewEntries Compare(const LogReading& read) const;
  void Learn(const LogReading& read);
  // What is known becomes what `read` shows.
  void Relearn(const LogReading& read);

  Clock::duration recovery_linger_;
  std::uint64_t counted_ = 0;
  std::uint64_t recovered_ = 0;
  bool errors_unrecovered_ = false;
  std::uint64_t power_reads_ = 0;
  // The readings asked at or before it show nothing that can be placed: a recovery was under
  // way when they were asked, or its "estop" could linger; all of them while one is under way.
  // Readings asked before `placed_from_` join them.
  std::uint64_t placed_after_read_ = 0;
  Clock::time_point placed_from_{};
  // Since the last recovery: the power state seen "estop", with no reading since that told its
  // end, and the readings asked when it was last seen (an answer to one of them tells nothing
  // of its end).
  bool state_raised_ = false;
  std::uint64_t raised_after_read_ = 0;
  // nullopt while not known (every entry is new then).
  std::optional<KnownLog> log_;
};

}  // namespace orvis::arm_control::machine::tarvo_machine
