/*
 * Writes a YAML config that points at the pseudo-terminal and starts the sensor from it, and turns
 * raw and sampled values into flat vectors that tests can compare.
 */
#include "kw_sensor_fixture.h"

#include <fstream>

namespace force_sensor_test {

bool KwSensorOnPty::Start(bool continuous_read, double time_out, int baud) {
  const auto path = dir / "force_sensor.yaml";
  std::ofstream(path) << test_support::SensorConfigText(port.SlavePath(), continuous_read, time_out,
                                                        baud);
  return config->LoadConfig(path.string()) && sensor->Init(config);
}

void KwSensorOnPty::StartAndExpectCommand(bool continuous_read, double time_out) {
  ASSERT_TRUE(Start(continuous_read, time_out));
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(port.Read(4), continuous_read ? kStartStreamCommand : kRequestCommand);
}

std::vector<double> Scaled(const RawValues& raw) {
  std::vector<double> values;
  // The product is rounded to float before it widens; multiplying in double would differ in the
  // last digits.
  for (const float value : raw) values.push_back(value * 9.81f);
  return values;
}

std::vector<double> Wrench(const ForceSensorBase::Info& sample) {
  std::vector<double> values = sample.cat_info.force;
  values.insert(values.end(), sample.cat_info.torque.begin(), sample.cat_info.torque.end());
  return values;
}

}  // namespace force_sensor_test
