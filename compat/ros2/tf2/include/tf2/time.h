// Time points and durations of the transform library, in nanoseconds of the system clock.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>

namespace tf2 {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;

// In a lookup: the latest time for which every transform of the chain is known.
inline const TimePoint TimePointZero = TimePoint(Duration::zero());

inline Duration durationFromSec(double t_sec) {
  return Duration(static_cast<int64_t>(std::llround(t_sec * 1e9)));
}
inline TimePoint timeFromSec(double t_sec) { return TimePoint(durationFromSec(t_sec)); }
inline double durationToSec(const Duration& input) {
  return std::chrono::duration<double>(input).count();
}
inline double timeToSec(const TimePoint& timepoint) {
  return durationToSec(timepoint.time_since_epoch());
}

}  // namespace tf2
