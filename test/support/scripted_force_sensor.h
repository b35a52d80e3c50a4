// A force/torque sensor whose reads the test scripts. A read takes the next scripted answer
// (a sample, or a failure); without one it waits a little and answers as a silent sensor does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vardek_machine/force_sensor/force_sensor_base.h"

namespace test_support {

using orvis::arm_control::force_sensor::ForceSensorBase;
using orvis::arm_control::force_sensor::ForceSensorConfigBase;

class ScriptedForceSensorConfig : public ForceSensorConfigBase {
 public:
  bool load_result = true;

 protected:
  bool LoadMyConfig(const std::string& /*path*/) override { return load_result; }
};

class ScriptedForceSensor : public ForceSensorBase {
 public:
  using Read = std::optional<Info>;  // std::nullopt: a failed read

  // A measured sample: three forces, three torques, stamped `time_stamp`.
  static Info Sample(double fx, double fy, double fz, double tx, double ty, double tz,
                     double time_stamp = 0.0);

  bool init_result = true;
  // How long a read without a scripted answer waits, and whether it then delivers an
  // unmeasured sample (true) or fails (false).
  std::chrono::milliseconds idle_wait{20};
  bool idle_result = false;

  // Answers of the next reads, in order.
  void Script(const std::vector<Read>& reads);
  std::size_t Pending() const;
  int Reads() const;

 protected:
  bool MyInit(std::shared_ptr<ForceSensorConfigBase> /*config*/) override { return init_result; }
  bool MyGetInfo(Info& info) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable scripted_;
  std::deque<Read> reads_;
  int read_count_ = 0;
};

}  // namespace test_support
