// The interchangeable force/torque sensor: a configuration that loads itself from a YAML file
// and a sensor initialised from it that delivers time-stamped wrench samples.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvis::arm_control::force_sensor {

class ForceSensorConfigBase {
 public:
  virtual ~ForceSensorConfigBase() = default;

  // Refuses a path where no file exists; otherwise reads the sensor's own settings from it.
  bool LoadConfig(const std::string& path);

 protected:
  virtual bool LoadMyConfig(const std::string& path) = 0;
};

class ForceSensorBase {
 public:
  struct CatInfo {
    bool valid = false;          // true once a sensor filled force and torque from a measurement
    std::vector<double> force;   // Fx, Fy, Fz in the sensor's axes
    std::vector<double> torque;  // Tx, Ty, Tz in the sensor's axes
  };

  struct Info {
    double time_stamp = 0.0;  // wall-clock seconds since the Unix epoch
    CatInfo cat_info;
  };

  virtual ~ForceSensorBase() = default;

  // Keeps `config` (also when the sensor then fails to start) and starts the sensor from it.
  bool Init(std::shared_ptr<ForceSensorConfigBase> config);
  // One sample; may wait for as long as the concrete sensor waits for data.
  bool GetInfo(Info& info);

 protected:
  virtual bool MyInit(std::shared_ptr<ForceSensorConfigBase> config) = 0;
  virtual bool MyGetInfo(Info& info) = 0;

  std::shared_ptr<ForceSensorConfigBase> config_;
};

}  // namespace orvis::arm_control::force_sensor
