// The controller's e-stop watched while it stands, so that the signs the machine would meet
// only in the reset of the motion asked after a release are known before it is asked: at a
// sighting the log and the power state are read, the log again every log period while a press
// is not recovered (the entry may be written after the flag) and once more when that is seen to
// end, the power state every power period while it is marked "estop" and once a recovery's
// "estop" can linger no more. One request at a time, never a backlog: the signs that come while
// one is under way ask for one more.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "vardek_machine/machine_centre/machine_tarvo_e_stop_count.h"

namespace orvis::arm_control::machine::tarvo_machine {

class EStopWatcher {
 public:
  using Clock = EStopCount::Clock;
  // What a read came to: made (and handed to the count), not made now (a reset under way, or a
  // recovery's "estop" may still linger: tried again a power period later), or failed.
  enum class Read { made, not_now, failed };
  struct Requests {
    std::function<EStopCount::Watch()> watching;
    std::function<Read()> read_log;
    std::function<Read()> read_power;
  };
  struct Periods {
    std::chrono::milliseconds power;
    std::chrono::milliseconds log;
  };

  EStopWatcher(Requests requests, Periods periods);

  // The watch itself, until Stop; on the machine's own thread.
  void Run();
  // Ends Run once the request under way (if any) has returned.
  void Stop();
  // The count took a sign: a power reading is owed for it, and a log read when `log_read_owed`.
  void Sighted(bool log_read_owed);
  // Whether the reads every sign so far asked for have been made (or failed).
  bool CaughtUp() const;

 private:
  // When the next log read and power reading are due, from what the count holds now.
  struct Due {
    Clock::time_point log, power;
  };
  Due NextDue(const EStopCount::Watch& watch, Clock::time_point now);

  const Requests requests_;
  const Periods periods_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // The signs so far, and those whose reads have been made.
  std::uint64_t sightings_ = 0;
  std::atomic<std::uint64_t> caught_up_to_{0};
  // Of the signs taken since the watch last looked (sightings_ past owed_for_), one owes a log
  // read.
  bool sighted_log_owed_ = false;

  // The signs up to which the watch owes its reads (under mutex_, and its own thread's alone).
  std::uint64_t owed_for_ = 0;
  // The watch's own thread alone: what it saw last, what it owes, when it last read each, and
  // when one not made or failed is tried again.
  bool was_marked_ = false, was_watched_ = false;
  bool log_owed_ = false, power_owed_ = false;
  Clock::time_point last_log_{}, last_power_{}, log_not_before_{}, power_not_before_{};
};

}  // namespace orvis::arm_control::machine::tarvo_machine
