// A driver sandbox set up for the real arm: the machine configuration pointed at a controller,
// the serial sensor at a port.
#pragma once

#include <string>

#include "support/node_sandbox.h"

namespace test_support {

// Writes `file_name` into the sandbox's configuration directory: the project's machine
// configuration with "arm_ip" and "host_ip" replaced and the DH file inside the sandbox.
void WriteRealArmMachineConfig(const NodeSandbox& sandbox, const std::string& arm_ip,
                               const std::string& host_ip,
                               const std::string& file_name = "machine_config.yaml");
// Writes `file_name`: the streaming serial sensor on `port`.
void WriteStreamingSensorConfig(const NodeSandbox& sandbox, const std::string& port,
                                const std::string& file_name = "force_sensor_config.yaml");

}  // namespace test_support
