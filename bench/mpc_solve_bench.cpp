// One control step of the chassis tracker per solver and horizon, on a state half-way
// along a quarter circle, with the logger at WARN and at DEBUG (no sink: the lines are
// formatted and dropped), next to the closed-form optimum of the same step's QP.
// "share_of_period" is the step's time as a fraction of the 0.1 s control period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/mpc_trajectory_tracker.h"

namespace {

using orvis::arm_control::machine::MPCTrajectoryTracker;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.141592653589793;
constexpr double kControlPeriod = 0.1;
constexpr double kMidPath = 5.0;  // seconds after the start of tracking

std::vector<MPCTrajectoryTracker::TrajectoryPoint> QuarterCircle() {
  std::vector<MPCTrajectoryTracker::TrajectoryPoint> path(101);
  for (int i = 0; i <= 100; ++i) {
    const double angle = kPi / 2.0 * i / 100.0;
    path[i].position = {std::sin(angle), 1.0 - std::cos(angle), 0.0};
    path[i].orientation = MPCTrajectoryTracker::EulerToQuaternion({0.0, 0.0, angle});
    path[i].time_stamp = 0.1 * i;
  }
  return path;
}

// A few centimetres and hundredths of a radian off the path at mid-path.
MPCTrajectoryTracker::RobotState MidPathState() {
  const double angle = kPi / 4.0;
  MPCTrajectoryTracker::RobotState state;
  state.position = {std::sin(angle) + 0.02, 1.0 - std::cos(angle) - 0.03, 0.0};
  state.yaw = angle - 0.05;
  return state;
}

// Starts tracking at `start` and places the base at mid-path: the next step is the one
// measured.
void PrepareStep(MPCTrajectoryTracker& tracker, double start) {
  static const std::vector<MPCTrajectoryTracker::TrajectoryPoint> path = QuarterCircle();
  tracker.LoadTrajectoryFromPath(path);
  tracker.SetCurrentState(MPCTrajectoryTracker::RobotState());  // at the path's start
  tracker.SolveMPC(start);
  tracker.SetCurrentState(MidPathState());
}

struct Setting {
  MPCTrajectoryTracker::SolverType solver;
  int horizon;
  spdlog::level::level_enum level;
};

MPCTrajectoryTracker::MPCConfig ConfigFor(const Setting& setting) {
  MPCTrajectoryTracker::MPCConfig config;
  config.solver_type = setting.solver;
  config.horizon = setting.horizon;
  return config;
}

// Times every iteration by hand, so that preparing the step stays out of the figures.
class StepTimer {
 public:
  explicit StepTimer(benchmark::State& state) : state_(state) {}
  ~StepTimer() {
    state_.counters["share_of_period"] =
        benchmark::Counter(total_ / kControlPeriod, benchmark::Counter::kAvgIterations);
  }
  void Begin() { begin_ = Clock::now(); }
  void End() {
    const double seconds = std::chrono::duration<double>(Clock::now() - begin_).count();
    state_.SetIterationTime(seconds);
    total_ += seconds;
  }

 private:
  benchmark::State& state_;
  Clock::time_point begin_;
  double total_ = 0.0;
};

// The measured part of a run: the control step, or the closed-form optimum of its QP.
using Measured = void (*)(MPCTrajectoryTracker& tracker, double t);

void ControlStep(MPCTrajectoryTracker& tracker, double t) {
  benchmark::DoNotOptimize(tracker.SolveMPC(t));
}

void ClosedFormOfTheStepsQP(MPCTrajectoryTracker& tracker, double t) {
  const MPCTrajectoryTracker::QPProblem qp =
      tracker.BuildQPProblem(MidPathState(), tracker.GetReferenceTrajectoryWithCompensation(t));
  std::vector<double> z(qp.q.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    z[i] = std::clamp(-qp.q[i] / qp.p_diagonal[i], qp.lower[i], qp.upper[i]);
  }
  benchmark::DoNotOptimize(z.data());
}

void BM_Step(benchmark::State& state, Setting setting, Measured measured) {
  vardek::Logger::Instance().GetLogger()->set_level(setting.level);
  MPCTrajectoryTracker tracker;
  tracker.Initialize(ConfigFor(setting));
  // Twenty seconds between runs: the delay history of the previous run has expired.
  double start = 1000.0;
  StepTimer timer(state);
  for (auto _ : state) {
    PrepareStep(tracker, start);
    timer.Begin();
    measured(tracker, start + kMidPath);
    timer.End();
    start += 20.0;
  }
}

const char* SolverName(MPCTrajectoryTracker::SolverType solver) {
  switch (solver) {
    case MPCTrajectoryTracker::SolverType::QP:
      return "QP";
    case MPCTrajectoryTracker::SolverType::GD:
      return "GD";
    case MPCTrajectoryTracker::SolverType::LBFGS:
      return "LBFGS";
  }
  return "?";
}

void RegisterAll() {
  using SolverType = MPCTrajectoryTracker::SolverType;
  const spdlog::level::level_enum levels[] = {spdlog::level::warn, spdlog::level::debug};
  for (int horizon : {10, 20, 30}) {
    const std::string suffix = "/horizon:" + std::to_string(horizon);
    benchmark::RegisterBenchmark(("ClosedFormQP" + suffix).c_str(), BM_Step,
                                 Setting{SolverType::QP, horizon, spdlog::level::warn},
                                 ClosedFormOfTheStepsQP)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (SolverType solver : {SolverType::QP, SolverType::GD, SolverType::LBFGS}) {
      for (spdlog::level::level_enum level : levels) {
        const std::string name = std::string("SolveMPC/") + SolverName(solver) + suffix +
                                 (level == spdlog::level::warn ? "/log:warn" : "/log:debug");
        benchmark::RegisterBenchmark(name.c_str(), BM_Step, Setting{solver, horizon, level},
                                     ControlStep)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The singleton gets no sink at all.
  setenv("SPDLOG_STDOUT", "false", 1);
  setenv("SPDLOG_SYSTEMD", "false", 1);
  setenv("SPDLOG_LEVEL", "warning", 1);
  vardek::Logger::Instance();
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
