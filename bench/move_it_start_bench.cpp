// How long a trajectory takes to reach the arm: the time from calling MoveIt to the first
// MyMoveIt call on the scripted machine (its reset answers at once), for six-joint trajectories
// of 10 s in 100 points and 60 s in 1000 points, at a 1 ms control period and the default
// linear interpolation, with save_debug off and on. Beside it, retiming and interpolation alone
// on the same input: the difference is the frame's own cost, the debug dumps above all. Every
// dump lands in a temporary directory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "support/fake_machine.h"
#include "support/temp_dir.h"
#include "vardek_machine/machine_centre/trajectory_shaping.h"

namespace {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::MachineConfigBase;
using orvis::arm_control::machine::detail::ReconstructTime;
using test_support::FakeMachine;
using test_support::FakeMachineConfig;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.141592653589793;

// Each joint on one period of a sine of 0.5 rad, phase-shifted by joint, over `seconds`.
MachineBase::Trajectories Path(int points, double seconds) {
  MachineBase::Trajectories path;
  for (int i = 0; i < points; ++i) {
    MachineBase::SingleTrajectoryPoint point;
    for (int j = 0; j < 6; ++j) point.joint.push_back(0.5 * std::sin(2 * kPi * i / points + j));
    point.time_from_start = seconds * i / (points - 1);
    path.points.push_back(point);
  }
  return path;
}

// Arguments: points, seconds.
MachineBase::Trajectories PathOf(const benchmark::State& state) {
  return Path(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
}

// Notes when the arm is first asked to move, and answers at once.
class TimedMachine : public FakeMachine {
 public:
  ~TimedMachine() override { StopStatusThreads(); }
  Clock::time_point reached;
  size_t points = 0;

 protected:
  bool MyMoveIt(const Trajectories& trajectories, int& /*finish_index*/) override {
    reached = Clock::now();
    points = trajectories.points.size();
    return true;
  }
};

void BM_MoveItToFirstMyMoveIt(benchmark::State& state, bool save_debug) {
  auto config = std::make_shared<FakeMachineConfig>();
  config->machine_config_.control_loop_ms = 1;
  config->machine_config_.save_debug = save_debug;
  TimedMachine machine;
  machine.SetDelay(FakeMachine::Hook::GetInfo, std::chrono::milliseconds(10));
  if (!machine.Init(config)) {
    state.SkipWithError("machine did not start");
    return;
  }
  const MachineBase::Trajectories path = PathOf(state);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (!machine.MoveIt(path)) {
      state.SkipWithError("MoveIt failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(machine.reached - start).count());
  }
  state.counters["samples"] = static_cast<double>(machine.points);
}

void BM_ReconstructAndInterpolate(benchmark::State& state) {
  const MachineConfigBase::MachineConfig config;  // the default speed and acceleration limits
  FakeMachine machine;  // not started: the interpolators use no machine state
  const MachineBase::Trajectories path = PathOf(state);
  for (auto _ : state) {
    const MachineBase::Trajectories retimed =
        ReconstructTime(path, config.max_angle_vel, config.max_angle_acc);
    MachineBase::Trajectories out;
    if (!machine.InterTrajectory(retimed, 0.001, out, MachineBase::InterpMethod::linear)) {
      state.SkipWithError("interpolation failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}

void Trajectories(benchmark::internal::Benchmark* b) {
  b->Args({100, 10})->Args({1000, 60})->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_MoveItToFirstMyMoveIt, save_debug_off, false)
    ->Apply(Trajectories)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_MoveItToFirstMyMoveIt, save_debug_on, true)
    ->Apply(Trajectories)
    ->UseManualTime();
BENCHMARK(BM_ReconstructAndInterpolate)->Apply(Trajectories);

}  // namespace

int main(int argc, char** argv) {
  test_support::TempDir debug_dir;  // every retiming writes its dump here
  setenv("VARDEK_TRAJ_DIR", debug_dir.Path().c_str(), 1);
  setenv("SPDLOG_STDOUT", "false", 0);  // the timing lines would break up the report
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
