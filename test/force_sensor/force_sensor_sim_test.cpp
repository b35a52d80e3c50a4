/*
 * Checks the simulated force sensor, which needs no device: its config loads from any file that
 * exists, and Init takes a config of any sensor type. GetInfo then writes only a wall-clock time
 * stamp into the caller's sample and paces its callers, so a loop that polls it runs no faster
 * than one sample per period.
 */
#include "vardek_machine/force_sensor/force_sensor_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "vardek_machine/force_sensor/force_sensor_kw.h"

namespace {

using orvis::arm_control::force_sensor::ForceSensorBase;
using orvis::arm_control::force_sensor::force_sensor_kw::ForceSensorConfigKW;
using orvis::arm_control::force_sensor::force_sensor_sim::ForceSensorConfigSim;
using orvis::arm_control::force_sensor::force_sensor_sim::ForceSensorSim;

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ForceSensorSim, AcceptsAnyExistingFile) {
  test_support::TempDir dir;
  const std::string path = (dir / "not_yaml.txt").string();
  // The unclosed brackets would stop a YAML parser, so success shows that the content does not
  // matter.
  std::ofstream(path) << "{[: this is not yaml\n";
  test_support::LogCapture log;
  ForceSensorConfigSim config;
  EXPECT_TRUE(config.LoadConfig(path));
  EXPECT_TRUE(log.Contains("load config " + path));
  EXPECT_FALSE(config.LoadConfig((dir / "missing.yaml").string()));
}

TEST(ForceSensorSim, InitAcceptsAnyConfigAndRefusesNone) {
  // The using-declaration makes MyInit public here, so the test can hand it a null config
  // directly, without going through Init.
  struct ExposedSim : ForceSensorSim {
    using ForceSensorSim::MyInit;
  };
  test_support::LogCapture log;
  ExposedSim sensor;
  EXPECT_TRUE(sensor.Init(std::make_shared<ForceSensorConfigKW>()));
  EXPECT_TRUE(log.Contains("sim sensor my init success"));
  EXPECT_FALSE(sensor.MyInit(nullptr));
  EXPECT_TRUE(log.Contains("sim sensor my init failed"));
}

TEST(ForceSensorSim, SamplesCarryOnlyAFreshTimeStamp) {
  ForceSensorSim sensor;
  ASSERT_TRUE(sensor.Init(std::make_shared<ForceSensorConfigSim>()));
  test_support::LogCapture log;

  ForceSensorBase::Info fresh;
  ASSERT_TRUE(sensor.GetInfo(fresh));
  EXPECT_FALSE(fresh.cat_info.valid);
  EXPECT_TRUE(fresh.cat_info.force.empty());
  EXPECT_TRUE(fresh.cat_info.torque.empty());
  EXPECT_NEAR(fresh.time_stamp, WallSeconds(), 5.0);
  EXPECT_TRUE(log.Contains("sim my get info init "));

  ForceSensorBase::Info filled;
  // Preset values show that GetInfo leaves cat_info as it found it instead of clearing it.
  filled.cat_info = {true, {1, 2, 3}, {4, 5, 6}};
  ASSERT_TRUE(sensor.GetInfo(filled));
  EXPECT_TRUE(filled.cat_info.valid);
  EXPECT_EQ(filled.cat_info.force, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(filled.cat_info.torque, (std::vector<double>{4, 5, 6}));
  EXPECT_GE(filled.time_stamp, fresh.time_stamp);
}

// From before one call to the return of the next there is always a whole period: a lower bound,
// which no load can break.
TEST(ForceSensorSim, SamplesComeAtMostOncePerPeriod) {
  using Clock = std::chrono::steady_clock;
  constexpr int kSamples = 20;
  ForceSensorSim sensor;
  ASSERT_TRUE(sensor.Init(std::make_shared<ForceSensorConfigSim>()));
  std::vector<Clock::time_point> called;
  std::vector<Clock::time_point> returned;
  for (int k = 0; k < kSamples; ++k) {
    ForceSensorBase::Info sample;
    called.push_back(Clock::now());
    ASSERT_TRUE(sensor.GetInfo(sample));
    returned.push_back(Clock::now());
  }
  // Measured from the earlier call, not from its return: if that return came late, the next could
  // follow it in less than a period.
  for (int k = 1; k < kSamples; ++k) {
    EXPECT_GE(returned[k] - called[k - 1], ForceSensorSim::kSamplePeriod) << "sample " << k;
  }
}

}  // namespace
