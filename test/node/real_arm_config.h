// The real arm's configuration files for a driver node under test, written beside the
// project's own (support/real_arm_sandbox.h) and selected by -p overrides.
#pragma once

#include <asio/io_context.hpp>

#include <string>
#include <vector>

#include "support/fake_controller.h"
#include "support/loopback_claim.h"
#include "support/node_sandbox.h"

namespace node_test {

inline constexpr char kRealArmMachineConfig[] = "real_arm_machine_config.yaml";
inline constexpr char kRealArmSensorConfig[] = "real_arm_sensor_config.yaml";

// The -p overrides that select both files.
std::vector<std::string> RealArmConfigParameters();

// A fake controller's options with its real-time port on any free port.
kelmon_test::FakeController::Options WithRtPort();

// A loopback address on which nothing accepts connections to the controller's ports, held
// for the object's life.
class UnreachableArm {
 public:
  UnreachableArm();
  const std::string& Address() const { return claim_.address; }

 private:
  asio::io_context io_;
  kelmon_test::LoopbackClaim claim_;
};

}  // namespace node_test
