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
  // Run `method` of the count under the lock (defined first: the calls below deduce from them).
  template <typename Method, typename... Args>
  auto With(Method method, Args&&... args) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return (count_.*method)(std::forward<Args>(args)...);
  }
  template <typename Method>
  auto Read(Method method) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return (count_.*method)();
  }

 public:
  using Clock = EStopCount::Clock;
  using PowerSign = EStopCount::PowerSign;
  using LogEntry = EStopCount::LogEntry;
  using LogReading = EStopCount::LogReading;
  using Watch = EStopCount::Watch;

  explicit EStopPresses(Clock::duration recovery_linger) : count_(recovery_linger) {}

  void PressShown() { With(&EStopCount::PressShown); }
  std::uint64_t PowerReadAsked() { return With(&EStopCount::PowerReadAsked, Clock::now()); }
  PowerSign PowerRead(std::uint64_t read, bool e_stop) {
    return With(&EStopCount::PowerRead, read, e_stop);
  }
  std::size_t LogRead(const LogReading& read) { return With(&EStopCount::LogRead, read); }
  void LogKnown(const LogReading& read) { With(&EStopCount::LogKnown, read); }
  bool RecoveryAskedFor() const { return Read(&EStopCount::RecoveryAskedFor); }
  std::uint64_t Counted() const { return Read(&EStopCount::Counted); }
  Watch Watching() const { return Read(&EStopCount::Watching); }
  void RecoverySent() { With(&EStopCount::RecoverySent); }
  void Recovered(std::uint64_t counted) { With(&EStopCount::Recovered, counted); }
  void RecoveryInDoubt() { With(&EStopCount::RecoveryInDoubt, Clock::now()); }
  void RecoveryEStopOutlasted() { With(&EStopCount::RecoveryEStopOutlasted, Clock::now()); }

 private:
  mutable std::mutex mutex_;
  EStopCount count_;
};

}  // namespace orvis::arm_control::machine::tarvo_machine
