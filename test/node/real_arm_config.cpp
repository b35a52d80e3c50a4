#include "real_arm_config.h"

#include <yaml-cpp/yaml.h>

#include <fstream>

#include "support/fake_force_sensor.h"

namespace node_test {

void WriteRealArmMachineConfig(const test_support::NodeSandbox& sandbox, const std::string& arm_ip,
                               const std::string& host_ip) {
  YAML::Node config = YAML::LoadFile((sandbox.ConfigDir() / "machine_config.yaml").string());
  config["tarvo_config"]["arm_ip"] = arm_ip;
  config["tarvo_config"]["host_ip"] = host_ip;
  config["machine_config"]["dh_config_path"] = (sandbox.TrajDir() / "arm_paras.yaml").string();
  std::ofstream(sandbox.ConfigDir() / kRealArmMachineConfig) << config << "\n";
}

void WriteRealArmSensorConfig(const test_support::NodeSandbox& sandbox, const std::string& port) {
  std::ofstream(sandbox.ConfigDir() / kRealArmSensorConfig)
      << test_support::SensorConfigText(port, true, 0.0005);
}

std::vector<std::string> RealArmConfigParameters() {
  return {"-p", std::string("machine_config_path:=") + kRealArmMachineConfig, "-p",
          std::string("force_sensor_config_path:=") + kRealArmSensorConfig};
}

// Only the claim's UDP socket is bound there: connections to the address are refused at once.
UnreachableArm::UnreachableArm() : claim_(kelmon_test::claimLoopbackAddress(io_, {}, 0)) {}

}  // namespace node_test
