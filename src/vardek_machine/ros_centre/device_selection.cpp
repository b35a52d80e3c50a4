/*
 * Chooses the arm and the force sensor by trying device types in ascending order until one loads
 * its configuration and initialises. Each attempt works on local parts and stores them in the
 * node's members only after full success, so a failed attempt leaves the members as they were.
 */
#include "vardek_machine/logger.h"
#include "vardek_machine/ros_centre/guarded_step.h"
#include "vardek_machine/ros_centre/ros_centre.h"

namespace orvis::arm_control::ros_centre {

namespace {

int FirstType(bool use_sim) { return use_sim ? kSimulatedType : kRealType; }

}  // namespace

bool RosCommunication::InitMachine(bool use_sim) {
  // With use_sim the loop tries 0 and, if that fails, 1; without it the loop starts at 1 and makes
  // a single attempt.
  for (int type = FirstType(use_sim); type <= kRealType; ++type) {
    if (TryMachine(type)) {
      VARDEK_INFO("select type machine {}", type);
      return true;
    }
  }
  VARDEK_ERROR("cloud not select machine model");
  return false;
}

bool RosCommunication::TryMachine(int type) {
  const MachineParts parts = devices_.make_machine(type);
  if (!parts.machine || !parts.config) return false;
  const std::string& path = param_.machine_config_path;
  const bool loaded =
      RunGuarded("load machine config", [&] { return parts.config->LoadFromFile(path); });
  if (!loaded) {
    VARDEK_INFO("load machine config path {} machine type {} failed", path, type);
    return false;
  }
  // Set before Init, so that the machine receives a configuration that already carries the debug
  // setting.
  parts.config->set_save_debug(param_.save_debug);
  if (!parts.machine->Init(parts.config)) {
    VARDEK_INFO("init machine config path {} machine type {} failed", path, type);
    return false;
  }
  machine_ = parts.machine;
  machine_config_ = parts.config;
  return true;
}

bool RosCommunication::InitForceSensor(bool use_sim) {
  for (int type = FirstType(use_sim); type <= kRealType; ++type) {
    if (TryForceSensor(type)) {
      VARDEK_INFO("select type force sensor {}", type);
      return true;
    }
  }
  VARDEK_ERROR("sensor force cloud not select");
  return false;
}

bool RosCommunication::TryForceSensor(int type) {
  const ForceSensorParts parts = devices_.make_force_sensor(type);
  if (!parts.sensor || !parts.config) return false;
  const std::string& path = param_.force_sensor_config_path;
  const bool started = RunGuarded("start force sensor", [&] {
    // Init runs only if LoadConfig returned true, so the sensor never starts on a configuration
    // that failed to load.
    return parts.config->LoadConfig(path) && parts.sensor->Init(parts.config);
  });
  if (!started) {
    VARDEK_INFO("load sensor force config path {} machine type {} failed", path, type);
    return false;
  }
  force_sensor_ = parts.sensor;
  force_sensor_config_ = parts.config;
  return true;
}

}  // namespace orvis::arm_control::ros_centre
