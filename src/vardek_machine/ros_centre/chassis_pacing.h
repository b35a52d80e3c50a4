// The pace of the chassis thread: one cycle per period of the tracker, no catch-up.
#pragma once

#include <cstdint>

namespace orvis::arm_control::ros_centre {

// Logs the period of `dt` seconds and the cycle's `elapsed_us`, and answers the microseconds
// left to sleep. A cycle that leaves less than 1 µs also logs its overrun and answers zero or
// less.
int64_t ChassisCycleRemaining(double dt, int64_t elapsed_us);

}  // namespace orvis::arm_control::ros_centre
