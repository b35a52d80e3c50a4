// The real arm's controller shows an operator's e-stop by several signs: a rise of the e-stop
// flag in its state packets, its power state "estop", a notification of its log and a new entry
// of its log. This tells them apart into presses by one rule: a sign is taken for a press
// already counted only when the node has seen that press for certain and the controller itself
// tells the two apart, by the same entry of its log or by its e-stop state (the flag, the power
// "estop") seen before and still raised with no recovery between. Any sign it cannot place so
// counts a press: a notification (it may come late, or twice), a rise of the flag, the power
// "estop" while the state is not known raised, an entry of the log that no e-stop state stands
// for. The first e-stop state seen after a recovery stands for one press entry of the log, read
// before or after it. A power reading in doubt is no sighting: the machine counts it as a press
// it may hide, and nothing is taken for it. Thread-safe; no call waits on anything but its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvis::arm_control::machine::tarvo_machine {

class EStopPresses {
 public:
  // What a power reading shows: no e-stop, a press, or the e-stop state of a press counted
  // before.
  enum class PowerSign { none, press, press_counted_before };
  // An error entry of the controller's log: what tells it from another, and whether it reports
  // a press.
  struct LogEntry {
    std::string key;
    bool press = false;
  };

  // A rise of the state packets' flag, and a notification reporting a press: each is a press.
  void FlagRose();
  void Notified();
  // The number of a power reading about to be asked for: the readings are ordered by it.
  std::uint64_t PowerReadAsked();
  // What the reading numbered `read` shows: "estop" is a press unless the e-stop state is known
  // raised since the last recovery; any other state, read after the state was last seen raised,
  // tells that it ended.
  PowerSign PowerRead(std::uint64_t read, bool e_stop);
  // The error entries of the log, newest first, as one read of at most `limit` gave them: how
  // many presses those new since the read before count, beyond the e-stop states that stand for
  // them. Entries are told apart by their keys and by their place among the entries read before.
  std::size_t LogRead(const std::vector<LogEntry>& entries, std::size_t limit);
  // The log as it stands at start-up, read with room for `limit`: its entries count nothing.
  void LogKnown(const std::vector<LogEntry>& entries, std::size_t limit);

  // A press counted and not recovered, or an error entry read since the last recovery.
  bool RecoveryAskedFor() const;
  // The presses counted so far: those a recovery sent now undoes.
  std::uint64_t Counted() const;
  // A recovery was sent: nothing seen before it is still raised.
  void RecoverySent();
  // The recovery sent when `counted` presses were counted took: they and the entries read are
  // recovered.
  void Recovered(std::uint64_t counted);

 private:
  // The log's entries of a read, newest first, and whether the read held all of them.
  struct LogWindow {
    std::vector<std::string> keys;
    bool whole = false;
  };

  // The e-stop state seen raised, told by readings asked after `asked_before`; the first time
  // since the last recovery it is a press of its own, which stands for one press entry.
  void SeeEStopState(std::uint64_t asked_before);

  mutable std::mutex mutex_;  // over every member
  std::uint64_t counted_ = 0;
  std::uint64_t recovered_ = 0;
  bool errors_unrecovered_ = false;
  std::uint64_t power_reads_ = 0;
  // The readings asked when the e-stop state was last seen raised: an answer to one of them
  // tells nothing of its end.
  std::uint64_t raised_after_read_ = 0;
  // Since the last recovery: the e-stop state seen raised, with no reading since that told its
  // end; seen at all; its press that no entry of the log has stood for yet; press entries counted
  // that no e-stop state has stood for yet.
  bool state_raised_ = false;
  bool state_seen_ = false;
  std::size_t unmatched_states_ = 0;
  std::size_t unmatched_entries_ = 0;
  // The last read of the log; nullopt while not known (every entry is new then).
  std::optional<LogWindow> log_;
};

}  // namespace orvis::arm_control::machine::tarvo_machine
