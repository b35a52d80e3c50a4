// One admittance cycle of a force-controlled trajectory on the arm's URDF, as the real-time
// loop runs it: MachineBase::ForceControlCat with its directional gains, updateData and
// computeAdmittance, against the 1 ms budget of a 1 kHz cycle.
// - ForceCycle/info_to_file: every INFO line of the cycle written to a file;
// - ForceCycle/warn: the logger at WARN, so the cycle's lines are not formatted;
// - LmaSolveAlone: the Levenberg-Marquardt solve of the same targets from the same seeds.
// The commanded joints follow a smooth path around an upright pose and the arm follows them;
// the sensor balances the wanted force, so the target follows the path across the force
// direction and holds along it. Each call is timed on its own: "median_us", "p999_us" and
// "max_us", with "max_of_budget" the slowest call as a share of 1 ms; "failures" counts cycles
// without joint targets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admittance_bench_config.h"
#include "log_file_sink.h"
#include "staged_prefix.h"
#include "support/fake_machine.h"
#include "support/fresh_status_feed.h"
#include "vardek_machine/logger.h"

namespace {

using test_support::FakeMachine;
using Clock = std::chrono::steady_clock;
using Vector3 = Eigen::Vector3d;

constexpr size_t kPathLength = 2000;
constexpr double kBudgetSeconds = 0.001;
const std::vector<double> kDrift = {0.4, -0.3, 0.8, 0.02, -0.01, 0.03};
constexpr double kWantedForce = 5.0;  // N along the tool's z

class BenchMachine : public FakeMachine {
 public:
  ~BenchMachine() override { StopStatusThreads(); }
  using MachineBase::PrepareForceControl;
};

// Joint vectors of the commanded path, one a cycle.
const std::vector<std::vector<double>>& Path() {
  static const std::vector<std::vector<double>> path = [] {
    std::vector<std::vector<double>> out;
    for (size_t k = 0; k < kPathLength; ++k) {
      const double phase = 2 * 3.141592653589793 * static_cast<double>(k) / kPathLength;
      out.push_back({0.05 * std::sin(phase), 0.3 + 0.05 * std::sin(2 * phase),
                     1.0 - 0.05 * std::cos(phase) + 0.05, 0.02 * std::sin(phase),
                     -0.7 + 0.05 * std::sin(phase), 0.0});
    }
    return out;
  }();
  return path;
}

struct Stats {
  std::vector<double> seconds;
  int failures = 0;
};

void Report(benchmark::State& state, Stats& stats) {
  if (stats.seconds.empty()) return;
  std::sort(stats.seconds.begin(), stats.seconds.end());
  const auto at = [&](double fraction) {
    return stats.seconds[static_cast<size_t>(fraction * (stats.seconds.size() - 1))] * 1e6;
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p999_us"] = at(0.999);
  state.counters["max_us"] = stats.seconds.back() * 1e6;
  state.counters["max_of_budget"] = stats.seconds.back() / kBudgetSeconds;
  state.counters["failures"] = stats.failures;
}

// Times call(k) alone for k = 0, 1, ... along the path; prepare(k) runs before it, untimed.
template <typename Prepare, typename Call>
void Time(benchmark::State& state, Stats& stats, Prepare prepare, Call call) {
  size_t k = 0;
  for (auto _ : state) {
    prepare(k);
    const auto start = Clock::now();
    const bool ok = call(k);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    stats.seconds.push_back(seconds);
    stats.failures += ok ? 0 : 1;
    k = (k + 1) % kPathLength;
  }
}

FakeMachine::ForceTorque Sample(double pushed_back) {
  FakeMachine::ForceTorque sample;
  sample.cat.valid = true;
  sample.cat.values = kDrift;
  sample.cat.values[2] -= pushed_back;
  return sample;
}

FakeMachine::Info Status(const std::vector<double>& joints) {
  FakeMachine::Info info;
  info.joint.valid = true;
  info.joint.values = joints;
  return info;
}

// A machine holding a calibrated controller whose initial pose is the path's first point.
bool Prepare(BenchMachine& machine) {
  if (!machine.Init(bench_support::AdmittanceBenchConfig())) return false;
  // The set-up takes only a fresh status.
  const test_support::FreshStatusFeed status(machine.second_status_queue_ptr_,
                                             Status(Path().front()));
  // Feeds until the set-up has returned, also when it gave up before taking ten samples.
  std::atomic<bool> returned{false};
  std::thread feeder([&machine, &returned] {
    for (int i = 0; i < 10 && !returned.load(); ++i) {
      while (machine.force_torque_queue_ptr_->Size() != 0 && !returned.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      machine.force_torque_queue_ptr_->Push(Sample(0.0));
    }
  });
  FakeMachine::Trajectories trajectory;
  trajectory.force_type = FakeMachine::ForceType::cartesian_tool;
  trajectory.points.resize(1);
  trajectory.points[0].joint = Path().front();
  const bool prepared = machine.PrepareForceControl(trajectory);
  returned.store(true);
  feeder.join();
  machine.force_torque_queue_ptr_->Push(Sample(kWantedForce));
  return prepared;
}

void BM_ForceCycle(benchmark::State& state, spdlog::level::level_enum level) {
  vardek::Logger::Instance().GetLogger()->set_level(level);
  BenchMachine machine;
  if (!Prepare(machine)) {
    state.SkipWithError("the force set-up failed");
    return;
  }
  std::vector<FakeMachine::CmdInfo> commands;
  for (const std::vector<double>& joints : Path()) {
    FakeMachine::CmdInfo cmd;
    cmd.joint.assign(joints.begin(), joints.end());
    cmd.damping = {100, 50};
    cmd.stiffness = {500, 500};
    cmd.direction = {0, 0, static_cast<float>(kWantedForce), 0, 0, 0};
    cmd.force_type = static_cast<int>(FakeMachine::ForceType::cartesian_tool);
    commands.push_back(cmd);
  }
  // The arm reaches each cycle's targets by the next cycle.
  FakeMachine::Info status = Status(Path().front());
  std::vector<double> joints;
  Stats stats;
  Time(
      state, stats,
      [&](size_t) {
        if (joints.size() == 6) status.joint.values = joints;
        joints.clear();
      },
      [&](size_t k) {
        return machine.ForceControlCat(status, commands[k], joints) && joints.size() == 6;
      });
  Report(state, stats);
  vardek::Logger::Instance().GetLogger()->set_level(spdlog::level::warn);
}
BENCHMARK_CAPTURE(BM_ForceCycle, info_to_file, spdlog::level::info)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ForceCycle, warn, spdlog::level::warn)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The cycle's targets, worked out as the cycle does in double: the commanded orientation, the
// commanded position across the force direction (the tool's z at the measured joints) and the
// previous target's position along it. The seed is the measured joints, the previous solution.
struct Target {
  Eigen::Matrix4d pose;
  Eigen::VectorXd seed;
};

std::vector<Target> Targets(InverseKinematicsSolver& solver) {
  const auto pose_of = [&](const Eigen::VectorXd& joints) {
    return solver.forwardKinematics(joints);
  };
  const auto vector_of = [](const std::vector<double>& joints) {
    return Eigen::Map<const Eigen::VectorXd>(joints.data(), 6);
  };
  std::vector<Target> targets;
  Eigen::VectorXd measured = vector_of(Path().front());
  Vector3 position = pose_of(measured).topRightCorner<3, 1>();
  for (const std::vector<double>& joints : Path()) {
    const Vector3 along = pose_of(measured).topLeftCorner<3, 3>() * Vector3::UnitZ();
    Target target{pose_of(vector_of(joints)), measured};
    const Vector3 across = target.pose.topRightCorner<3, 1>();
    position = across + (position - across).dot(along) * along;
    target.pose.topRightCorner<3, 1>() = position;
    bool converged = false;
    const Eigen::VectorXd solution = solver.inverseKinematics(target.pose, converged, measured);
    if (converged) measured = solution;
    targets.push_back(target);
  }
  return targets;
}

void BM_LmaSolveAlone(benchmark::State& state) {
  InverseKinematicsSolver solver;
  // The chain comes from the URDF; the table is only kept.
  const std::vector<double> zeros(6, 0.0);
  solver.updateMDH(zeros, zeros, zeros, zeros);
  const std::vector<Target> targets = Targets(solver);
  Stats stats;
  Time(
      state, stats, [](size_t) {},
      [&](size_t k) {
        bool converged = false;
        solver.inverseKinematics(targets[k].pose, converged, targets[k].seed);
        return converged;
      });
  Report(state, stats);
}
BENCHMARK(BM_LmaSolveAlone)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Before the logger starts: the chain comes from the build tree.
  bench_support::UseStagedPrefix(VARDEK_STAGED_PREFIX);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  {
    const bench_support::LogFileSink log_file("admittance_cycle_bench");
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
