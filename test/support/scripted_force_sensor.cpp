/*
 * Plays back a queue of sensor answers that the test fills from its own thread. A read blocks for
 * up to idle_wait on the condition variable, which releases the mutex meanwhile, so Script can
 * still deliver to a read in progress.
 */
#include "scripted_force_sensor.h"

#include <chrono>

namespace test_support {

ScriptedForceSensor::Info ScriptedForceSensor::Sample(double fx, double fy, double fz, double tx,
                                                      double ty, double tz, double time_stamp) {
  Info info;
  info.time_stamp = time_stamp;
  info.cat_info.valid = true;
  info.cat_info.force = {fx, fy, fz};
  info.cat_info.torque = {tx, ty, tz};
  return info;
}

void ScriptedForceSensor::Script(const std::vector<Read>& reads) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.insert(reads_.end(), reads.begin(), reads.end());
  }
  scripted_.notify_all();
}

std::size_t ScriptedForceSensor::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_.size();
}

int ScriptedForceSensor::Reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_count_;
}

bool ScriptedForceSensor::MyGetInfo(Info& info) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted on entry, so idle and failed reads are included.
  ++read_count_;
  if (!scripted_.wait_for(lock, idle_wait, [this] { return !reads_.empty(); })) {
    // Only the time stamp is written on a timeout; the rest of `info` stays as the caller passed
    // it.
    info.time_stamp =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return idle_result;
  }
  const Read read = reads_.front();
  // Removed before it is examined, so a scripted failure is used up by one read as well.
  reads_.pop_front();
  if (!read) return false;
  info = *read;
  return true;
}

}  // namespace test_support
