// Trajectory shaping of six-joint trajectories of 100, 500 and 1000 points (one every 20 ms on
// smooth joint paths): retiming, its "recon_vel.yaml" dump alone, and the three interpolators at
// 1 ms on the retimed points. The spline planner runs beside the per-joint spline on the same
// points; its messages go to a discarding stream. Every dump lands in a temporary directory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include "support/fake_machine.h"
#include "support/temp_dir.h"
#include "vardek_machine/machine_centre/machine_config_base.h"
#include "vardek_machine/machine_centre/trajectory_shaping.h"
#include "vardek_machine/utility/debug_dump.h"

namespace {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::MachineConfigBase;
using orvis::arm_control::machine::detail::ReconstructTime;
using test_support::FakeMachine;

constexpr double kStep = 0.001;  // s, the control period
constexpr double kPi = 3.141592653589793;
const MachineConfigBase::MachineConfig kConfig;  // the configured speed and acceleration limits

// Each joint on one period of a sine of 0.5 rad, phase-shifted by joint.
MachineBase::Trajectories Path(int points) {
  MachineBase::Trajectories path;
  for (int i = 0; i < points; ++i) {
    MachineBase::SingleTrajectoryPoint point;
    for (int j = 0; j < 6; ++j) point.joint.push_back(0.5 * std::sin(2 * kPi * i / points + j));
    point.time_from_start = 0.02 * i;
    path.points.push_back(point);
  }
  return path;
}

MachineBase::Trajectories Retimed(int points) {
  return ReconstructTime(Path(points), kConfig.max_angle_vel, kConfig.max_angle_acc);
}

class DiscardingBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int overflow(int c) override { return traits_type::not_eof(c); }
};

// Standard output goes nowhere while it lives.
class QuietStdout {
 public:
  QuietStdout() : saved_(std::cout.rdbuf(&discard_)) {}
  ~QuietStdout() { std::cout.rdbuf(saved_); }

 private:
  DiscardingBuffer discard_;
  std::streambuf* saved_;
};

void BM_ReconstructTime(benchmark::State& state) {
  const MachineBase::Trajectories path = Path(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReconstructTime(path, kConfig.max_angle_vel, kConfig.max_angle_acc));
  }
}

void BM_ReconVelDump(benchmark::State& state) {
  const MachineBase::Trajectories retimed = Retimed(static_cast<int>(state.range(0)));
  const std::string path =
      orvis::arm_control::machine::utility::get_debug_dir() + "/recon_vel.yaml";
  for (auto _ : state) retimed.Save(path);
}

template <bool (MachineBase::*Interpolate)(const MachineBase::Trajectories&, double,
                                           MachineBase::Trajectories&) const>
void BM_Interpolator(benchmark::State& state) {
  const MachineBase::Trajectories retimed = Retimed(static_cast<int>(state.range(0)));
  FakeMachine machine;
  QuietStdout quiet;
  size_t samples = 0;
  for (auto _ : state) {
    MachineBase::Trajectories out;
    if (!(machine.*Interpolate)(retimed, kStep, out)) {
      state.SkipWithError("interpolation failed");
      return;
    }
    samples = out.points.size();
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["retimed_s"] = retimed.points.back().time_from_start;
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReconstructTime)->Apply(Sizes);
BENCHMARK(BM_ReconVelDump)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Interpolator, &MachineBase::InterTrajectoryLinear)
    ->Name("BM_InterTrajectoryLinear")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Interpolator, &MachineBase::InterTrajectoryCubic)
    ->Name("BM_InterTrajectoryCubic")
    ->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Interpolator, &MachineBase::NewInterTrajectoryCubic)
    ->Name("BM_NewInterTrajectoryCubic")
    ->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  test_support::TempDir debug_dir;  // every retiming writes its dump here
  setenv("VARDEK_TRAJ_DIR", debug_dir.Path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
