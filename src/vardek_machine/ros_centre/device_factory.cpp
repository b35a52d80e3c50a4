/*
 * Builds matching pairs of device and configuration object, either simulated or real, and bundles
 * the two builders into the factory that the node calls for each type it tries. The objects are
 * only constructed here; loading the configuration and calling Init are left to the caller.
 */
#include "vardek_machine/ros_centre/device_factory.h"

#include "vardek_machine/force_sensor/force_sensor_kw.h"
#include "vardek_machine/force_sensor/force_sensor_sim.h"
#include "vardek_machine/machine_centre/machine_sim.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace orvis::arm_control::ros_centre {

namespace {

MachineParts MakeMachine(int type) {
  // Only kSimulatedType is tested, so any other number, not just kRealType, gives the real arm.
  if (type == kSimulatedType) {
    return {std::make_shared<machine::sim_machine::MachineSim>(),
            std::make_shared<machine::sim_machine::MachineSimConfig>()};
  }
  return {std::make_shared<machine::tarvo_machine::MachineTarvo>(),
          std::make_shared<machine::tarvo_machine::MachineTarvoConfig>()};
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
