// A log line that may come at a high rate (a failing poll, a stream that stays away), let
// through once a period with the number of times it came since the last one let through.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

#include "vardek_machine/logger.h"

namespace vardek {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kPeriod{1};

  explicit LogThrottle(Clock::duration period = kPeriod) : period_(period.count()) {}

  // Any thread, without a lock: counts one occurrence at `now`. When a line is due (at the first
  // occurrence, then at the first one a period or more after the last line), answers the
  // occurrences since the last line, this one included; otherwise 0.
  std::uint64_t Occurred(Clock::time_point now = Clock::now()) {
    Clock::duration covered;
    return Occurred(covered, now);
  }

  // The same; when a line is due, `covered` is the time since the last line, which the count
  // covers (zero at the first line): a count let through long after its burst says so.
  std::uint64_t Occurred(Clock::duration& covered, Clock::time_point now = Clock::now()) {
    pending_.fetch_add(1, std::memory_order_relaxed);
    const Clock::rep at = now.time_since_epoch().count();
    Clock::rep due = due_.load(std::memory_order_relaxed);
    if (at < due || !due_.compare_exchange_strong(due, at + period_, std::memory_order_relaxed)) {
      return 0;
    }
    covered = due == kNever ? Clock::duration::zero() : Clock::duration(at - (due - period_));
    return pending_.exchange(0, std::memory_order_relaxed);
  }

 private:
  const Clock::rep period_;
  std::atomic<std::uint64_t> pending_{0};
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> due_{kNever};
};

}  // namespace vardek

// Logs at `level` through the LogThrottle `throttle`: the line as it is when it stands for one
// occurrence, else with " (<n> times in the <s> s since the last such line)" appended. `format` is
// a literal.
#define VARDEK_LOG_THROTTLED(throttle, level, format, ...)                                  \
  do {                                                                                      \
    ::vardek::LogThrottle::Clock::duration vardek_covered{};                                \
    if (const std::uint64_t vardek_occurrences = (throttle).Occurred(vardek_covered)) {     \
      if (vardek_occurrences == 1) {                                                        \
        VARDEK_LOG_AT(level, format, ##__VA_ARGS__);                                        \
      } else {                                                                              \
        VARDEK_LOG_AT(level, format " ({} times in the {:.1f} s since the last such line)", \
                      ##__VA_ARGS__, vardek_occurrences,                                    \
                      std::chrono::duration<double>(vardek_covered).count());               \
      }                                                                                     \
    }                                                                                       \
  } while (false)

#define VARDEK_ERROR_THROTTLED(throttle, ...) \
  VARDEK_LOG_THROTTLED(throttle, ::spdlog::level::err, __VA_ARGS__)
