// A stand-in sensor for the simulated arm: time-stamped samples that carry no measurement.
#pragma once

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
class ForceSensorSim : public ForceSensorBase {
 public:
  ~ForceSensorSim() override = default;

 protected:
  bool MyInit(std::shared_ptr<ForceSensorConfigBase> config) override;
  bool MyGetInfo(Info& info) override;
};

}  // namespace orvis::arm_control::force_sensor::force_sensor_sim
