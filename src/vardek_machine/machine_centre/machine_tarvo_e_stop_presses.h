// The count of the controller's e-stop presses (EStopCount) as the real arm's machine shares it
// between its threads: each call takes the lock for itself alone and waits on nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "vardek_machine/machine_centre/machine_tarvo_e_stop_count.h"

namespace orvis::arm_control::machine::tarvo_machine {

class EStopPresses {
  // Runs `method` of the count under the lock (defined first: the calls below deduce from it).
  template <typename Method, typename... Args>
  auto With(Method method, Args&&... args) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return (count_.*method)(std::forward<Args>(args)...);
  }

 public:
  using Clock = EStopCount::Clock;
  using PowerSign = EStopCount::PowerSign;
  using LogEntry = EStopCount::LogEntry;
  using LogReading = EStopCount::LogReading;

  void FlagRose() { With(&EStopCount::FlagRose); }
  void FlagFell() { With(&EStopCount::FlagFell); }
  void Notified() { With(&EStopCount::Notified); }
  std::uint64_t PowerReadAsked() { return With(&EStopCount::PowerReadAsked); }
  PowerSign PowerRead(std::uint64_t read, bool e_stop) {
    return With(&EStopCount::PowerRead, read, e_stop);
  }
  std::size_t LogRead(const LogReading& read) { return With(&EStopCount::LogRead, read); }
  void LogKnown(const LogReading& read) { With(&EStopCount::LogKnown, read); }
  bool RecoveryAskedFor() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return count_.RecoveryAskedFor();
  }
  std::uint64_t Counted() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return count_.Counted();
  }
  void RecoverySent(bool request_failed) { With(&EStopCount::RecoverySent, request_failed); }
  void Recovered(std::uint64_t counted) { With(&EStopCount::Recovered, counted); }
  void RecoveryInDoubt() { With(&EStopCount::RecoveryInDoubt); }
  void RecoveryEStopOutlasted() { With(&EStopCount::RecoveryEStopOutlasted); }

 private:
  mutable std::mutex mutex_;
  EStopCount count_;
};

}  // namespace orvis::arm_control::machine::tarvo_machine
