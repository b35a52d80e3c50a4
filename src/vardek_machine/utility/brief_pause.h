// A pause of a few microseconds between two passes of a loop that blocks on its input.
//
// Sleeping that long costs far more than the pause itself: the kernel arms a timer, switches
// away and back (some 15 us of CPU a pause, more on a virtual machine), and a thread outside the
// real-time classes sleeps its timer slack (50 us) on top. The pause is waited out on the CPU
// instead, without a system call.
#pragma once

#include <chrono>

namespace orvis::arm_control::machine::utility {

inline void PauseBriefly(std::chrono::nanoseconds pause) {
  const auto end = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < end) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace orvis::arm_control::machine::utility
