// Wall-clock time stamps of the machine's samples.
#pragma once

#include <chrono>

namespace orvis::arm_control::machine::utility {

// System-clock seconds since the Unix epoch, fraction kept.
inline double GetNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace orvis::arm_control::machine::utility
