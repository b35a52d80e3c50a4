/*
 * Runs the loop that reads the force sensor and passes each successful reading to the recorder if
 * one is open, to the queue and to the machine. The action's thread opens and closes the recorder
 * while the loop runs, so force_recorder_mutex_ guards that pointer. The sensor, the queue and the
 * machine are used without a null check and must exist before the loop starts.
 */
#include <chrono>
#include <mutex>
#include <string>

#include "vardek_machine/log_throttle.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/ros_centre.h"
#include "vardek_machine/utility/brief_pause.h"
#include "vardek_machine/utility/debug_dump.h"

namespace orvis::arm_control::ros_centre {

namespace {

// At 1000 reads a second this gives one line about every 30 s.
constexpr int kRateWindow = 30000;  // successful reads between two rate lines
constexpr char kForceRecordingFile[] = "force_sensor_data.yaml";
constexpr auto kSamplePause = std::chrono::microseconds(1);
// A read that failed at once is not tried again before the sensor's next sample (1 kHz).
constexpr auto kFailedReadPause = std::chrono::milliseconds(1);

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The machine takes a sample as forces, then torques; only a measured sample with three of
// each is valid.
machine::MachineBase::ForceTorque ToForceTorque(const force_sensor::ForceSensorBase::Info& info) {
  const force_sensor::ForceSensorBase::CatInfo& sample = info.cat_info;
  machine::MachineBase::ForceTorque force_torque;
  force_torque.cat.valid = sample.valid && sample.force.size() == 3 && sample.torque.size() == 3;
  force_torque.cat.values = sample.force;
  // Forces {1, 2, 3} and torques {4, 5, 6} become {1, 2, 3, 4, 5, 6}. An invalid sample is copied
  // as well, so readers must look at the valid flag before the values.
  force_torque.cat.values.insert(force_torque.cat.values.end(), sample.torque.begin(),
                                 sample.torque.end());
  return force_torque;
}

}  // namespace

void RosCommunication::ForceSensorInfoThread() {
  double window_start = WallSeconds();
  int count = 0;
  vardek::LogThrottle failed_reads;
  while (!stop_) {
    machine::utility::PauseBriefly(kSamplePause);
    ForceSensorBase::Info info;
    if (!force_sensor_->GetInfo(info)) {
      VARDEK_ERROR_THROTTLED(failed_reads, "get force sensor flag false");
      PauseUnlessStopping(kFailedReadPause);
      // Skips the count and all the receivers, so a failed read passes nothing on.
      continue;
    }
    if (++count >= kRateWindow) {
      const double now = WallSeconds();
      VARDEK_INFO("force sensor hz is {}", count / (now - window_start));
      window_start = now;
      count = 0;
    }
    {
      std::lock_guard<std::mutex> lock(force_recorder_mutex_);
      if (force_recorder_) force_recorder_->Push(info.cat_info.force);
    }
    force_info_queue_->Push(info);
    machine_->PutForceTorque(ToForceTorque(info));
  }
}

void RosCommunication::PauseUnlessStopping(std::chrono::nanoseconds pause) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  // StopMoves sets stop_ under this same mutex, so its notification cannot fall between the test
  // of the flag and the wait. A stop raised earlier returns at once.
  stop_raised_.wait_for(lock, pause, [this] { return stop_.load(); });
}

void RosCommunication::StartForceRecording() {
  std::lock_guard<std::mutex> lock(force_recorder_mutex_);
  // A recorder that is already open carries on, and its file is not opened a second time.
  if (force_recorder_) return;
  force_recorder_ = std::make_shared<JointArrayWriter>(machine::utility::get_debug_dir() + "/" +
                                                       kForceRecordingFile);
}

void RosCommunication::StopForceRecording() {
  std::lock_guard<std::mutex> lock(force_recorder_mutex_);
  force_recorder_.reset();
}

}  // namespace orvis::arm_control::ros_centre
