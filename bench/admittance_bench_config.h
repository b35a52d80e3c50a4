// The machine configuration of the benchmarks that run an admittance cycle on the scripted
// machine: the directional gains and a gripper as tool 1.
#pragma once

#include <memory>

#include "support/fake_machine.h"

namespace bench_support {

inline std::shared_ptr<test_support::FakeMachineConfig> AdmittanceBenchConfig() {
  auto config = std::make_shared<test_support::FakeMachineConfig>();
  auto& admittance = config->machine_config_.admittance_control_config;
  admittance.stiffness_vec = {500, 500, 500, 10, 10, 10};
  admittance.dumping_vec = {100, 100, 100, 5, 5, 5};
  admittance.tool_list[1] = {1, "gripper", {0, 0, 0.05f}, 0.5f};
  return config;
}

}  // namespace bench_support
