/*
 * Builds two parallel sets of fake machines and force sensors, indexed by type, and returns them
 * through a factory as the same shared objects that the test scripts.
 */
#include "fake_devices.h"

namespace test_support {

namespace {

constexpr double kStatusPoll = 0.002;  // seconds a status poll waits for a fed sample

}  // namespace

FakeDevices::FakeDevices()
    : status_feed_(std::make_shared<orvis::utils::BlockingQueue<MachineBase::Info>>(0)) {
  for (size_t type = 0; type < machines_.size(); ++type) {
    machines_[type] = std::make_shared<FakeMachine>();
    machine_configs_[type] = std::make_shared<FakeMachineConfig>();
    sensors_[type] = std::make_shared<ScriptedForceSensor>();
    sensor_configs_[type] = std::make_shared<ScriptedForceSensorConfig>();
    // Both machines draw on the one queue, so a fed sample reaches whichever polls first. The
    // source holds its own reference to the queue.
    machines_[type]->SetInfoSource(FakeMachine::Hook::GetInfo,
                                   [feed = status_feed_](MachineBase::Info& info) {
                                     return feed->TimedPop(info, kStatusPoll);
                                   });
  }
}

orvis::arm_control::ros_centre::DeviceFactory FakeDevices::Factory() const {
  using orvis::arm_control::ros_centre::ForceSensorParts;
  using orvis::arm_control::ros_centre::MachineParts;
  // The lambdas copy the arrays of shared pointers and so do not depend on this object's lifetime;
  // at() throws std::out_of_range for a type other than 0 or 1.
  return {[machines = machines_, configs = machine_configs_](int type) {
            return MachineParts{machines.at(type), configs.at(type)};
          },
          [sensors = sensors_, configs = sensor_configs_](int type) {
            return ForceSensorParts{sensors.at(type), configs.at(type)};
          }};
}

}  // namespace test_support
