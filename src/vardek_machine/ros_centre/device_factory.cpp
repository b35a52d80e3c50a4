#include "vardek_machine/ros_centre/device_factory.h"

#include "vardek_machine/force_sensor/force_sensor_kw.h"
#include "vardek_machine/force_sensor/force_sensor_sim.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_sim.h"

namespace orvis::arm_control::ros_centre {

namespace {

MachineParts MakeMachine(int type) {
  if (type == kSimulatedType) {
    return {std::make_shared<machine::sim_machine::MachineSim>(),
            std::make_shared<machine::sim_machine::MachineSimConfig>()};
  }
  VARDEK_ERROR("machine type {}: the real-arm machine is not part of this build", type);
  return {};
}

ForceSensorParts MakeForceSensor(int type) {
  if (type == kSimulatedType) {
    return {std::make_shared<force_sensor::force_sensor_sim::ForceSensorSim>(),
            std::make_shared<force_sensor::force_sensor_sim::ForceSensorConfigSim>()};
  }
  return {std::make_shared<force_sensor::force_sensor_kw::ForceSensorKW>(),
          std::make_shared<force_sensor::force_sensor_kw::ForceSensorConfigKW>()};
}

}  // namespace

DeviceFactory DefaultDeviceFactory() { return {MakeMachine, MakeForceSensor}; }

}  // namespace orvis::arm_control::ros_centre
