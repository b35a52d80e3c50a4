/*
 * Public entry points check what they are given, then pass control to the virtual hooks of the
 * concrete configuration or sensor.
 */
#include "vardek_machine/force_sensor/force_sensor_base.h"

#include <filesystem>
#include <system_error>

#include "vardek_machine/logger.h"

namespace orvis::arm_control::force_sensor {

bool ForceSensorConfigBase::LoadConfig(const std::string& path) {
  std::error_code error;
  // The error_code overload does not throw: a path whose status cannot be read counts as missing.
  if (!std::filesystem::exists(path, error)) {
    VARDEK_ERROR("force config {} not exist", path);
    return false;
  }
  VARDEK_CHECK(LoadMyConfig(path));
  return true;
}

bool ForceSensorBase::Init(std::shared_ptr<ForceSensorConfigBase> config) {
  if (!config) {
    VARDEK_ERROR("config ptr is nullptr");
    return false;
  }
  config_ = config;
  VARDEK_CHECK(MyInit(config));
  return true;
}

bool ForceSensorBase::GetInfo(Info& info) { return MyGetInfo(info); }

}  // namespace orvis::arm_control::force_sensor
