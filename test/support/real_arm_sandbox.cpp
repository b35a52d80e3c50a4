/*
 * Writes configuration files into a sandbox so that a node started there addresses a given
 * controller and serial port. It needs the sandbox's copied configuration as its starting point.
 */
#include "support/real_arm_sandbox.h"

#include <yaml-cpp/yaml.h>

#include <fstream>

#include "support/fake_force_sensor.h"

namespace test_support {

void WriteRealArmMachineConfig(const NodeSandbox& sandbox, const std::string& arm_ip,
                               const std::string& host_ip, const std::string& file_name) {
  // The file is parsed completely before the output is opened, so `file_name` may name the source
  // itself, as it does by default.
  YAML::Node config = YAML::LoadFile((sandbox.ConfigDir() / "machine_config.yaml").string());
  config["tarvo_config"]["arm_ip"] = arm_ip;
  config["tarvo_config"]["host_ip"] = host_ip;
  config["machine_config"]["dh_config_path"] = (sandbox.TrajDir() / "arm_paras.yaml").string();
  std::ofstream(sandbox.ConfigDir() / file_name) << config << "\n";
}

void WriteStreamingSensorConfig(const NodeSandbox& sandbox, const std::string& port,
                                const std::string& file_name) {
  std::ofstream(sandbox.ConfigDir() / file_name) << SensorConfigText(port, true, 0.0005);
}

}  // namespace test_support
