// The node's arm and force/torque sensor by type number: 0 the simulated ones, 1 the real ones.
// The node asks a factory for each type it tries, so that tests can hand it their own.
#pragma once

#include <functional>
#include <memory>

#include "vardek_machine/force_sensor/force_sensor_base.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_config_base.h"

namespace orvis::arm_control::ros_centre {

inline constexpr int kSimulatedType = 0;
inline constexpr int kRealType = 1;

// A machine and its configuration object; both empty when the type cannot be built.
struct MachineParts {
  std::shared_ptr<machine::MachineBase> machine;
  std::shared_ptr<machine::MachineConfigBase> config;
};

// A sensor and its configuration object; both empty when the type cannot be built.
struct ForceSensorParts {
  std::shared_ptr<force_sensor::ForceSensorBase> sensor;
  std::shared_ptr<force_sensor::ForceSensorConfigBase> config;
};

struct DeviceFactory {
  std::function<MachineParts(int type)> make_machine;
  std::function<ForceSensorParts(int type)> make_force_sensor;
};

// The simulated arm and sensor as type 0, the real arm and the serial sensor as type 1.
DeviceFactory DefaultDeviceFactory();

}  // namespace orvis::arm_control::ros_centre
