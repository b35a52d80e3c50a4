// The devices that a driver node under test chooses from: for type 0 and type 1 each a
// FakeMachine with its FakeMachineConfig and a ScriptedForceSensor with its configuration.
// All exist from the start, so that a test can script them before the node starts; the
// factory hands them out when the node asks for a type.
#pragma once

#include <array>
#include <memory>

#include "support/fake_machine.h"
#include "support/scripted_force_sensor.h"
#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/ros_centre/device_factory.h"

namespace test_support {

class FakeDevices {
 public:
  // Both machines hand out, one per status poll, the samples given to FeedStatus.
  FakeDevices();

  std::shared_ptr<FakeMachine> Machine(int type) const { return machines_.at(type); }
  std::shared_ptr<FakeMachineConfig> MachineConfig(int type) const {
    return machine_configs_.at(type);
  }
  std::shared_ptr<ScriptedForceSensor> Sensor(int type) const { return sensors_.at(type); }
  std::shared_ptr<ScriptedForceSensorConfig> SensorConfig(int type) const {
    return sensor_configs_.at(type);
  }

  void FeedStatus(const MachineBase::Info& info) { status_feed_->Push(info); }

  orvis::arm_control::ros_centre::DeviceFactory Factory() const;

 private:
  std::array<std::shared_ptr<FakeMachine>, 2> machines_;
  std::array<std::shared_ptr<FakeMachineConfig>, 2> machine_configs_;
  std::array<std::shared_ptr<ScriptedForceSensor>, 2> sensors_;
  std::array<std::shared_ptr<ScriptedForceSensorConfig>, 2> sensor_configs_;
  std::shared_ptr<orvis::utils::BlockingQueue<MachineBase::Info>> status_feed_;
};

}  // namespace test_support
