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
    pending_.fetch_add(1, std::memory_order_relaxed);
    const Clock::rep at = now.time_since_epoch().count();
    Clock::rep due = due_.load(std::memory_order_relaxed);
    if (at < due || !due_.compare_exchange_strong(due, at + period_, std::memory_order_relaxed)) {
      return 0;
    }
    return pending_.exchange(0, std::memory_order_relaxed);
  }

 private:
  const Clock::rep period_;
  std::atomic<std::uint64_t> pending_{0};
  std::atomic<Clock::rep> due_{std::numeric_limits<Clock::rep>::min()};
};

}  // namespace vardek

// Logs at `level` through the LogThrottle `throttle`: the line as it is when it stands for one
// occurrence, else with " (<n> times since the last such line)" appended. `format` is a literal.
#define VARDEK_LOG_THROTTLED(throttle, level, format, ...)                                 \
  do {                                                                                     \
    if (const std::uint64_t vardek_occurrences = (throttle).Occurred()) {                  \
      if (vardek_occurrences == 1) {                                                       \
        VARDEK_LOG_AT(level, format, ##__VA_ARGS__);                                       \
      } else {                                                                             \
        VARDEK_LOG_AT(level, format " ({} times since the last such line)", ##__VA_ARGS__, \
                      vardek_occurrences);                                                 \
      }                                                                                    \
    }                                                                                      \
  } while (false)

#define VARDEK_ERROR_THROTTLED(throttle, ...) \
  VARDEK_LOG_THROTTLED(throttle, ::spdlog::level::err, __VA_ARGS__)
