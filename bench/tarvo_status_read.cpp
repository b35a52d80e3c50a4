// The real-arm machine's status read against the fake arm's state stream (the six start-up
// fields at the configured 1 ms): one GetInfo in the query state, beside the library calls it
// is made of, the same run on the same robot: the waiting packets drained, one packet awaited
// for up to the control period, the six fields copied out.
#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelmon_sdk/robot.h"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"

namespace {

using namespace std::chrono_literals;
using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::tarvo_machine::MachineTarvo;
using orvis::arm_control::machine::tarvo_machine::MachineTarvoConfig;
using orvis::arm_control::machine::tarvo_machine::TarvoWaits;

const std::vector<std::string> kStartUpFields = {"pos_abc_m", "tau_m",     "q_m",
                                                 "dq_m",      "pos_vel_m", "pos_acc_m"};

// Start-up without its fixed pauses.
TarvoWaits NoWaits() {
  TarvoWaits waits;
  waits.after_recover = waits.power_off_to_on = waits.after_power_on = 0ms;
  waits.tool_port_off = waits.tool_port_on = waits.power_change = 0ms;
  waits.motion_poll = waits.diagnosis_pause = 0ms;
  return waits;
}

class BenchMachine : public MachineTarvo {
 public:
  using MachineTarvo::GetInfo;
  using MachineTarvo::MachineTarvo;
  using MachineTarvo::robot_;
  using MachineTarvo::StopStatusThreads;
};

kelmon_test::FakeController::Options WithRtPort() {
  kelmon_test::FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;  // any free port
  return options;
}

// The project's machine configuration pointed at the fake, the machine started on it and its
// status threads stopped, so only the benchmark reads the stream.
struct StartedMachine {
  StartedMachine() {
    arm.setJointState(
        {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {1, 2, 3, 4, 5, 6}, {-1, -2, -3, -4, -5, -6}});
    YAML::Node root = YAML::LoadFile(VARDEK_MACHINE_CONFIG);
    root["tarvo_config"]["arm_ip"] = controller.address();
    root["tarvo_config"]["host_ip"] = controller.libraryAddress();
    root["machine_config"]["dh_config_path"] = (directory / "arm_paras.yaml").string();
    const std::string path = (directory / "machine_config.yaml").string();
    std::ofstream(path) << root << "\n";
    if (!config->LoadFromFile(path) || !machine->Init(config)) {
      throw std::runtime_error("the machine did not start on the fake arm");
    }
    machine->StopStatusThreads();
  }

  test_support::TempWorkingDirectory working_directory;
  test_support::TempDir directory;
  kelmon_test::FakeController controller{WithRtPort()};
  kelmon_test::FakeArm arm{controller};
  std::shared_ptr<MachineTarvoConfig> config = std::make_shared<MachineTarvoConfig>();
  std::shared_ptr<BenchMachine> machine = std::make_shared<BenchMachine>(NoWaits());
};

void machineGetInfo(benchmark::State& state, StartedMachine& started) {
  std::size_t fresh = 0;
  for (auto _ : state) {
    MachineBase::Info info;
    if (started.machine->GetInfo(info)) ++fresh;
    benchmark::DoNotOptimize(info);
  }
  state.counters["fresh"] =
      benchmark::Counter(static_cast<double>(fresh), benchmark::Counter::kAvgIterations);
}

void bareStateRead(benchmark::State& state, StartedMachine& started) {
  tarvo::pavlinRobot& robot = *started.machine->robot_;
  std::array<std::array<double, 6>, 6> fields{};
  std::size_t fresh = 0;
  for (auto _ : state) {
    while (robot.updateRobotState(0ns) != 0) {
    }
    if (robot.updateRobotState(1ms) != 0) {
      ++fresh;
      for (std::size_t i = 0; i < kStartUpFields.size(); ++i) {
        robot.getStateData(kStartUpFields[i], fields[i]);
      }
    }
    benchmark::DoNotOptimize(fields);
  }
  state.counters["fresh"] =
      benchmark::Counter(static_cast<double>(fresh), benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<StartedMachine> started;
  try {
    started = std::make_unique<StartedMachine>();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cannot start the real-arm machine on the fake arm: %s\n", error.what());
    return 1;
  }
  const struct {
    const char* name;
    void (*run)(benchmark::State&, StartedMachine&);
  } benchmarks[] = {
      {"BM_MachineGetInfo", machineGetInfo},
      {"BM_UpdateRobotStateAndSixFields", bareStateRead},
  };
  for (const auto& entry : benchmarks) {
    benchmark::RegisterBenchmark(entry.name, [&started, run = entry.run](benchmark::State& state) {
      run(state, *started);
    })->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
