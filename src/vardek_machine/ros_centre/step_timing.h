// Durations of the node's steps, for the " cost time is {} ms." lines and the cycle pacing.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvis::arm_control::ros_centre {

// Milliseconds on the real-time clock since `start`.
inline double MillisecondsSince(std::chrono::system_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - start)
      .count();
}

// The system clock's time in seconds since its epoch.
inline double SystemSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace orvis::arm_control::ros_centre
