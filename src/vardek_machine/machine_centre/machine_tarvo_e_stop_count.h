// The real arm's controller shows an operator's e-stop by several signs: the e-stop flag of its
// state packets, its power state "estop", a notification of its log and a new entry of its log.
// EStopCount tells them apart into presses, and rules the recovery that undoes them. A sign is
// taken for a press already counted only when the controller itself tells the two apart: the
// same entry of its log, or its e-stop state seen raised since the last recovery whose outcome
// is known. Every other sign counts a press:
// - every notification (it may come late, or twice);
// - every rise of the flag; it marks the e-stop state raised unless a recovery is under way, and
//   that mark ends at the flag's fall unless a power reading since showed "estop" (a packet
//   read late shows the flag of a press recovered before);
// - the power "estop" while the state is not known raised, and every "estop" of a reading asked
//   before the last recovery's outcome was known (the recovery's own aftermath, or a press: it
//   marks nothing);
// - every new press entry of the log (a press may show no entry, so no e-stop state stands for
//   one).
// A power reading in doubt is no sighting: the machine counts it as a press it may hide, and
// nothing is taken for it. A plain value: not thread-safe (EStopPresses is), copyable and
// comparable, so that every order of signs can be tried on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace orvis::arm_control::machine::tarvo_machine {

class EStopCount {
 public:
  using Clock = std::chrono::steady_clock;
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
  // A rise of the state packets' flag counts a press; its fall ends the e-stop state it marked
  // unless a power reading placed after the last recovery showed "estop" meanwhile.
  void FlagRose();
  void FlagFell();
  // A notification reporting a press.
  void Notified();
  // The number of a power reading about to be asked for: the readings are ordered by it.
  std::uint64_t PowerReadAsked();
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
  // The presses the entries new since the reads before count. An entry is new when the reads
  // before showed fewer of its key in its second; the order within a second tells nothing, and
  // what is older than all that is known is old. A read that may hide new entries below it
  // counts one press it may hide as well: it shows less than the log is known to hold, or it is
  // full and none of it older than the newest second known, unless that second had passed on
  // the controller's clock when the read before was asked (none can be added to it since).
  std::size_t LogRead(const LogReading& read);
  // The log as it stands at start-up: its entries count nothing.
  void LogKnown(const LogReading& read);

  // A press counted and not recovered, or an error entry read since the last recovery.
  bool RecoveryAskedFor() const;
  // The presses counted so far: those a recovery sent now undoes.
  std::uint64_t Counted() const;
  // A recovery was sent; when its request failed the controller may have taken it all the same.
  // Nothing seen before it is still raised, and nothing seen until its outcome is known can be
  // placed; a failed request leaves the outcome in doubt.
  void RecoverySent(bool request_failed);
  // The recovery sent when `counted` presses were counted took (a power reading after it left
  // "estop"): they and the entries read are recovered.
  void Recovered(std::uint64_t counted);
  // The recovery's settle ended without a power reading that showed it took (a doubt, or the
  // operation's end): its outcome is in doubt, and it stays asked for.
  void RecoveryInDoubt();
  // The power state still "estop" when the recovery's settle ends: the recovery's aftermath or
  // a press it may hide, which counts as one and marks nothing; the outcome is in doubt.
  void RecoveryEStopOutlasted();

  bool operator==(const EStopCount& other) const;
  bool operator!=(const EStopCount& other) const { return !(*this == other); }
  std::size_t Hash() const;

 private:
  // The log as the reads so far know it: how many entries of each second and key (at least),
  // the second below which every entry is old, when the newest second known was first shown
  // (the controller's clock had reached it then), and when the last read was asked.
  struct KnownLog {
    std::map<std::pair<std::string, std::string>, std::size_t> entries;
    std::string floor;
    Clock::time_point newest_shown, last_asked;
  };
  static constexpr std::uint64_t kNoReadPlaced = std::numeric_limits<std::uint64_t>::max();
  // The most entries known: older ones are let go, and the floor rises.
  static constexpr std::size_t kKnownEntries = 320;
  // How long after a read showed a second the controller's clock has surely left it: a second,
  // and one more for the rounding of the entries' times and the two clocks' rates.
  static constexpr Clock::duration kSecondLeft = std::chrono::seconds(2);

  // The entries of a read new since the log known, and whether the read may hide more.
  struct NewEntries {
    std::vector<const LogEntry*> entries;
    bool may_hide_more = false;
  };
  NewEntries Compare(const LogReading& read) const;
  void Learn(const LogReading& read);

  std::uint64_t counted_ = 0;
  std::uint64_t recovered_ = 0;
  bool errors_unrecovered_ = false;
  std::uint64_t power_reads_ = 0;
  // The readings asked at or before it show nothing that can be placed: a recovery was under
  // way when they were asked; all of them while one is.
  std::uint64_t placed_after_read_ = 0;
  // Since the last recovery: the e-stop state seen raised, with no reading since that told its
  // end, and the readings asked when it was last seen raised (an answer to one of them tells
  // nothing of its end).
  bool state_raised_ = false;
  std::uint64_t raised_after_read_ = 0;
  // The raised state is the flag's, not yet confirmed by a power reading.
  bool flag_state_ = false;
  // nullopt while not known (every entry is new then).
  std::optional<KnownLog> log_;
};

}  // namespace orvis::arm_control::machine::tarvo_machine
