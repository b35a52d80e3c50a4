// The real arm's configuration files for a driver node under test: the machine configuration
// pointed at a given controller address, the serial sensor at a given port.
#pragma once

#include <asio/io_context.hpp>

#include <string>
#include <vector>

#include "support/loopback_claim.h"
#include "support/node_sandbox.h"

namespace node_test {

inline constexpr char kRealArmMachineConfig[] = "real_arm_machine_config.yaml";
inline constexpr char kRealArmSensorConfig[] = "real_arm_sensor_config.yaml";

// Writes kRealArmMachineConfig into the sandbox's configuration directory: the project's
// machine configuration with "arm_ip" and "host_ip" replaced and the DH file inside the sandbox.
void WriteRealArmMachineConfig(const test_support::NodeSandbox& sandbox, const std::string& arm_ip,
                               const std::string& host_ip);
// Writes kRealArmSensorConfig: the streaming serial sensor on `port`.
void WriteRealArmSensorConfig(const test_support::NodeSandbox& sandbox, const std::string& port);
// The -p overrides that select both files.
std::vector<std::string> RealArmConfigParameters();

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
