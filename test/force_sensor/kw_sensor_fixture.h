// A serial sensor on a fresh pseudo-terminal, configured through a temporary YAML file.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_force_sensor.h"
#include "support/temp_dir.h"
#include "vardek_machine/force_sensor/force_sensor_kw.h"

namespace force_sensor_test {

using orvis::arm_control::force_sensor::ForceSensorBase;
using orvis::arm_control::force_sensor::force_sensor_kw::ForceSensorConfigKW;
using orvis::arm_control::force_sensor::force_sensor_kw::ForceSensorKW;
using test_support::Bytes;

// Long enough for any pause of a loaded machine; tests that wait for it to pass are few.
inline constexpr double kRequestTimeout = 2.0;

inline const Bytes kRequestCommand{0x49, 0xAA, 0x0D, 0x0A};
inline const Bytes kStartStreamCommand{0x48, 0xAA, 0x0D, 0x0A};
inline const Bytes kStopCommand{0x43, 0xAA, 0x0D, 0x0A};

struct KwSensorOnPty {
  test_support::TempDir dir;
  test_support::FakeForceSensor port;
  std::shared_ptr<ForceSensorConfigKW> config = std::make_shared<ForceSensorConfigKW>();
  std::shared_ptr<ForceSensorKW> sensor = std::make_shared<ForceSensorKW>();

  // Loads a configuration for the pseudo-terminal and starts the sensor; the first command,
  // still unread, waits on the master.
  bool Start(bool continuous_read, double time_out = kRequestTimeout, int baud = 460800);
  // Starts the sensor and takes its first command off the wire.
  void StartAndExpectCommand(bool continuous_read, double time_out = kRequestTimeout);
};

using RawValues = std::array<float, 6>;

// The raw values of a frame as a sensor delivers them: scaled by 9.81 in single precision.
std::vector<double> Scaled(const RawValues& raw);
// Force then torque of a sample.
std::vector<double> Wrench(const ForceSensorBase::Info& sample);

}  // namespace force_sensor_test
