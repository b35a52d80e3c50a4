#include "real_arm_config.h"

namespace node_test {

std::vector<std::string> RealArmConfigParameters() {
  return {"-p", std::string("machine_config_path:=") + kRealArmMachineConfig, "-p",
          std::string("force_sensor_config_path:=") + kRealArmSensorConfig};
}

kelmon_test::FakeController::Options WithRtPort() {
  kelmon_test::FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;
  return options;
}

// Only the claim's UDP socket is bound there: connections to the address are refused at once.
UnreachableArm::UnreachableArm() : claim_(kelmon_test::claimLoopbackAddress(io_, {}, 0)) {}

}  // namespace node_test
