// SCHED_FIFO for the real-time loop, on real-time kernels only.
#pragma once

#include <istream>
#include <string>

namespace tarvo::internal {

// The file whose number tells whether the kernel is real-time.
inline constexpr const char* kRealtimeProbeDefaultPath = "/sys/kernel/realtime";

// Highest priority the loop takes when the system's highest is asked for.
inline constexpr int kHighestLoopPriority = 90;

// True when the probe file opens and holds a non-zero number.
bool isRealtimeKernelSupported();

// Puts the calling thread under SCHED_FIFO at `priority`, 0 meaning min(system's highest, 90).
// False for a negative priority or when the system refuses.
bool setRealtimePriority(int priority);

// The probe's reading of its stream: a number, non-zero for a real-time kernel; false when no
// number can be read.
bool readRealtimeFlag(std::istream& in);

// The probe file's path, "/sys/kernel/realtime" unless a test points it elsewhere.
std::string realtimeProbePath();
void setRealtimeProbePath(const std::string& path);

}  // namespace tarvo::internal
