/*
 * Asks a probe file whether the kernel is real-time and moves threads in and out of SCHED_FIFO.
 * setThreadPriority() checks its range first and then consults the probe, so an out-of-range
 * priority throws on any kernel. The probe path is shared between threads behind a mutex.
 */
#include "motion_control_rt/rt_priority.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_helpers.h"

namespace tarvo {
namespace internal {
namespace {

std::mutex probePathMutex;
std::string probePath = kRealtimeProbeDefaultPath;

}  // namespace

std::string realtimeProbePath() {
  std::lock_guard<std::mutex> lock(probePathMutex);
  return probePath;
}

void setRealtimeProbePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(probePathMutex);
  probePath = path;
}

bool readRealtimeFlag(std::istream& in) {
  long value = 0;
  if (!(in >> value)) return false;
  return value != 0;
}

bool isRealtimeKernelSupported() {
  std::ifstream probe(realtimeProbePath());
  if (!probe.good()) return false;
  return readRealtimeFlag(probe);
}

bool setRealtimePriority(int priority) {
  if (priority < 0) return false;
  if (priority == 0) {
    const int highest = sched_get_priority_max(SCHED_FIFO);
    if (highest == -1) return false;
    // Where the system's highest is 99, as on Linux, 0 becomes 90. An explicit priority is not
    // capped here; setThreadPriority() limits it before calling.
    priority = std::min(std::max(0, highest), kHighestLoopPriority);
  }
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace internal

void setThreadPriority(int priority) {
  if (priority < 0 || priority > internal::kHighestLoopPriority) {
    throw ArgumentException(
        internal::make_error_code(internal::ApiErrorCode::parameterExceedLimit).message() + " " +
        std::to_string(priority));
  }
  if (internal::isRealtimeKernelSupported()) internal::setRealtimePriority(priority);
}

ScopedSchedulingRestore::ScopedSchedulingRestore() : thread_(pthread_self()) {
  // If the policy cannot be read, saved_ is false and the destructor leaves the thread's
  // scheduling alone.
  saved_ = pthread_getschedparam(thread_, &policy_, &param_) == 0;
}

ScopedSchedulingRestore::~ScopedSchedulingRestore() {
  if (saved_) pthread_setschedparam(thread_, policy_, &param_);
}

}  // namespace tarvo
