// The URDF chain solver against the analytic model, both on the arm's calibrated table and on
// the same random joint vectors and poses:
// - forward kinematics: forwardKinematics against ArmIK6DOF::computeFk;
// - warm inverse kinematics, as in a 1 kHz cycle: inverseKinematics against
//   tarvoKinematicsIK_Fast, both seeded 1e-3 rad per joint away from the solution;
// - cold inverse kinematics: inverseKinematics seeded up to 1.5 rad per joint away.
// Each call is timed on its own: the reported time is the mean call, "worst_us" the slowest
// and "success_rate" the share of calls that reported success and reproduce the pose (within
// 1e-5 m and 1e-3 rad; forward kinematics: within 1e-9 of the other side).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "kinematics/arm_ik_6dof.h"
#include "kinematics/kdl_solver.h"
#include "quiet_stdout.h"
#include "support/calibrated_arm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.141592653589793;
constexpr size_t kProblemCount = 256;
constexpr double kWarmOffset = 1e-3;
constexpr double kColdOffset = 1.5;

struct Problem {
  Eigen::VectorXd q;
  Eigen::Matrix4d pose;
  Eigen::VectorXd warm_seed;
  Eigen::VectorXd cold_seed;
};

Eigen::VectorXd randomJoints(std::mt19937& rng) {
  const ArmIK6DOF::JointLimits limits;
  const auto within = [&rng](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
  };
  Eigen::VectorXd q(6);
  q << within(-kPi, kPi), within(limits.q2_min, limits.q2_max),
      within(limits.q3_min, limits.q3_max), within(-kPi, kPi), within(limits.q5_min, limits.q5_max),
      within(-kPi, kPi);
  return q;
}

Eigen::Matrix4d analyticFk(const ArmIK6DOF& arm, const Eigen::VectorXd& q) {
  return arm.computeFk(q(0), q(1), q(2), q(3), q(4), q(5));
}

const std::vector<Problem>& problems() {
  static const std::vector<Problem> set = [] {
    const ArmIK6DOF arm = test_support::CalibratedArm();
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> sign(0, 1);
    std::uniform_real_distribution<double> cold(-kColdOffset, kColdOffset);
    std::vector<Problem> out;
    for (size_t i = 0; i < kProblemCount; ++i) {
      Problem p;
      p.q = randomJoints(rng);
      p.pose = analyticFk(arm, p.q);
      p.warm_seed = p.q;
      p.cold_seed = p.q;
      for (Eigen::Index k = 0; k < 6; ++k) {
        p.warm_seed(k) += sign(rng) ? kWarmOffset : -kWarmOffset;
        p.cold_seed(k) += cold(rng);
      }
      out.push_back(p);
    }
    return out;
  }();
  return set;
}

bool reproduces(const Eigen::Matrix4d& pose, const Eigen::Matrix4d& target) {
  const double position = (pose.topRightCorner<3, 1>() - target.topRightCorner<3, 1>()).norm();
  const double rotation =
      rotationError(target.topLeftCorner<3, 3>(), pose.topLeftCorner<3, 3>()).norm();
  return position < 1e-5 && rotation < 1e-3;
}

// The chain solver, loaded from the arm description staged in the build tree (ahead of any
// prefix the environment names).
InverseKinematicsSolver& chainSolver() {
  static InverseKinematicsSolver solver;
  static const bool loaded = [] {
    const char* current = std::getenv("AMENT_PREFIX_PATH");
    const std::string path =
        std::string(VARDEK_STAGED_PREFIX) + (current ? std::string(":") + current : "");
    setenv("AMENT_PREFIX_PATH", path.c_str(), 1);
    const std::vector<double> zeros(6, 0.0);
    solver.updateMDH(zeros, zeros, zeros, zeros);
    return true;
  }();
  static_cast<void>(loaded);
  return solver;
}

bool samePose(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  return (a - b).cwiseAbs().maxCoeff() <= 1e-9;
}

struct IkResult {
  bool ok;
  Eigen::VectorXd q;
};

// Runs call(problem) on the problems in turn, each call timed on its own as the iteration's
// manual time; check(problem, result) tells a success.
template <typename Call, typename Check>
void timeCalls(benchmark::State& state, Call call, Check check) {
  const std::vector<Problem>& set = problems();
  double worst = 0.0;
  int64_t successes = 0;
  size_t next = 0;
  for (auto _ : state) {
    const Problem& p = set[next++ % set.size()];
    const auto start = Clock::now();
    const auto result = call(p);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    worst = std::max(worst, seconds);
    successes += check(p, result) ? 1 : 0;
  }
  state.counters["success_rate"] =
      benchmark::Counter(static_cast<double>(successes), benchmark::Counter::kAvgIterations);
  state.counters["worst_us"] = worst * 1e6;
}

void BM_ChainFk(benchmark::State& state) {
  InverseKinematicsSolver& solver = chainSolver();
  timeCalls(
      state, [&](const Problem& p) { return solver.forwardKinematics(p.q); },
      [](const Problem& p, const Eigen::Matrix4d& pose) { return samePose(pose, p.pose); });
}
BENCHMARK(BM_ChainFk)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AnalyticFk(benchmark::State& state) {
  const ArmIK6DOF arm = test_support::CalibratedArm();
  InverseKinematicsSolver& solver = chainSolver();
  timeCalls(
      state, [&](const Problem& p) { return analyticFk(arm, p.q); },
      [&](const Problem& p, const Eigen::Matrix4d& pose) {
        return samePose(pose, solver.forwardKinematics(p.q));
      });
}
BENCHMARK(BM_AnalyticFk)->UseManualTime()->Unit(benchmark::kMicrosecond);

void chainIk(benchmark::State& state, Eigen::VectorXd Problem::*seed) {
  InverseKinematicsSolver& solver = chainSolver();
  timeCalls(
      state,
      [&](const Problem& p) {
        IkResult result{false, {}};
        result.q = solver.inverseKinematics(p.pose, result.ok, p.*seed);
        return result;
      },
      [&](const Problem& p, const IkResult& result) {
        return result.ok && reproduces(solver.forwardKinematics(result.q), p.pose);
      });
}

void BM_ChainIkWarm(benchmark::State& state) { chainIk(state, &Problem::warm_seed); }
BENCHMARK(BM_ChainIkWarm)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AnalyticIkWarm(benchmark::State& state) {
  const QuietStdout quiet;
  ArmIK6DOF arm = test_support::CalibratedArm();
  std::vector<double> q(6);
  timeCalls(
      state,
      [&](const Problem& p) {
        q.assign(p.warm_seed.data(), p.warm_seed.data() + 6);
        const bool ok = arm.tarvoKinematicsIK_Fast(p.pose, q);
        return IkResult{ok, Eigen::Map<const Eigen::VectorXd>(q.data(), 6)};
      },
      [&](const Problem& p, const IkResult& result) {
        return result.ok && reproduces(analyticFk(arm, result.q), p.pose);
      });
}
BENCHMARK(BM_AnalyticIkWarm)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ChainIkCold(benchmark::State& state) { chainIk(state, &Problem::cold_seed); }
BENCHMARK(BM_ChainIkCold)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    chainSolver().forwardKinematics(Eigen::VectorXd::Zero(6));
  } catch (const std::exception& error) {
    std::cerr << "the arm's chain did not load: " << error.what() << "\n";
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
