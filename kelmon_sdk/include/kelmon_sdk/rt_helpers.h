// Helpers of the real-time control loop: the first-order low-pass filters every real-time
// command passes, and the loop's thread priority.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <array>

namespace tarvo {
namespace pavlin {

// gain · value + (1 − gain) · last, gain = sample_time / (sample_time + 1 / (2π · cutoff)).
// Throws ArgumentException for a negative or non-finite sample time, a cutoff frequency that
// is not positive and finite, or a non-finite value or last value. A sample time of 0 gives
// `last`.
double lowpassFilter(double sample_time, double value, double last, double cutoff_frequency);

// The same filter on a pose (4x4 homogeneous transformation, row-major): the translation
// filtered linearly, the rotation by spherical interpolation from `last` towards `pose`; the
// bottom row is `pose`'s. Throws as lowpassFilter does.
std::array<double, 16> cartesianLowpassFilter(double sample_time,
                                              const std::array<double, 16>& pose,
                                              const std::array<double, 16>& last,
                                              double cutoff_frequency);

}  // namespace pavlin

// Puts the calling thread under SCHED_FIFO at `priority` (0: the system's highest, at most 90)
// when the kernel is real-time; elsewhere nothing changes. Throws ArgumentException for a
// priority outside 0 to 90; a refusal by the system is silent.
void setThreadPriority(int priority);

// Saves the calling thread's scheduling policy and priority and restores them when the scope
// ends, on the thread that created it.
class ScopedSchedulingRestore {
 public:
  ScopedSchedulingRestore();
  ~ScopedSchedulingRestore();
  ScopedSchedulingRestore(const ScopedSchedulingRestore&) = delete;
  ScopedSchedulingRestore& operator=(const ScopedSchedulingRestore&) = delete;

 private:
  pthread_t thread_;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool saved_ = false;
};

}  // namespace tarvo
