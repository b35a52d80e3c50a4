// A stand-in sensor for the simulated arm: time-stamped samples that carry no measurement.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "vardek_machine/force_sensor/force_sensor_base.h"

namespace orvis::arm_control::force_sensor::force_sensor_sim {

// Reads nothing: any existing file is accepted.
class ForceSensorConfigSim : public ForceSensorConfigBase {
 public:
  ~ForceSensorConfigSim() override = default;

 protected:
  bool LoadMyConfig(const std::string& path) override;
};

// Accepts any configuration; every sample is stamped with the wall clock and left invalid.
// Samples come at a real sensor's stream rate: each waits for the next tick of kSamplePeriod.
class ForceSensorSim : public ForceSensorBase {
 public:
  static constexpr std::chrono::microseconds kSamplePeriod{1000};

  ~ForceSensorSim() override = default;

 protected:
  bool MyInit(std::shared_ptr<ForceSensorConfigBase> config) override;
  bool MyGetInfo(Info& info) override;

 private:
  // The tick of the last sample. A caller that comes late gets its sample at once, and the
  // next one a whole period later: the rate never exceeds one sample per period.
  std::chrono::steady_clock::time_point last_tick_{};
};

}  // namespace orvis::arm_control::force_sensor::force_sensor_sim
