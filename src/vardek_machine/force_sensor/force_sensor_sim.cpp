/*
 * Paces the simulated sensor's samples on the steady clock and sets only their time stamp, which
 * comes from GetNow.
 */
#include "vardek_machine/force_sensor/force_sensor_sim.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "vardek_machine/logger.h"
#include "vardek_machine/utility/clock.h"

namespace orvis::arm_control::force_sensor::force_sensor_sim {

namespace {

using orvis::arm_control::machine::utility::GetNow;

}  // namespace

bool ForceSensorConfigSim::LoadMyConfig(const std::string& path) {
  VARDEK_INFO("load config {}", path);
  return true;
}

bool ForceSensorSim::MyInit(std::shared_ptr<ForceSensorConfigBase> config) {
  if (!config) {
    VARDEK_INFO("sim sensor my init failed");
    return false;
  }
  VARDEK_INFO("sim sensor my init success");
  return true;
}

bool ForceSensorSim::MyGetInfo(Info& info) {
  // With the last tick at 5000 us, a call at 5400 waits until 6000, while one at 7300 returns at
  // once and moves the tick to 7300, so no burst makes up for missed ticks.
  last_tick_ = std::max(last_tick_ + kSamplePeriod, std::chrono::steady_clock::now());
  std::this_thread::sleep_until(last_tick_);
  info.time_stamp = GetNow();
  VARDEK_INFO("sim my get info init {}", info.time_stamp);
  return true;
}

}  // namespace orvis::arm_control::force_sensor::force_sensor_sim
