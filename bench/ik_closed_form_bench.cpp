// The closed-form solver against the analytic full search and the analytic local solve, on the
// same random joint vectors. Each solver gets the pose of its own forward kinematics of those
// joints (the two models differ by 3.11 mm in the upper arm); the local solve is seeded from the
// true joints. Each iteration is one solve, so the time per iteration is the mean solve time;
// the counters give the share of poses solved and the mean number of solutions. The closed-form
// solver also counts its heap allocations per solve (its solution list's included) and, apart
// from the timing, the solutions of the whole set of poses; its label carries the goal of a
// closed-form solve. The reference beside it is the robot model library's closed-form CartToJnt
// of its six-axis collaborative arm, from starts near the true joints.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "allocation_counter.h"
#include "arm_fixtures.h"
#include "kinematics/arm_ik_6dof.h"
#include "kinematics/ikfast_tarvo.h"
#include "modelling/kinematics/chainiksolverpos_pavlin_6.h"
#include "modelling/model_log.h"
#include "quiet_stdout.h"

namespace {

using Joints = std::vector<double>;

constexpr double kPi = 3.141592653589793;
constexpr size_t kProblemCount = 256;

struct Problem {
  Joints q;
  double trans[3];
  double rot[9];
  Eigen::Matrix4d analyticPose;
};

const std::vector<Problem>& problems() {
  static const std::vector<Problem> set = [] {
    const ArmIK6DOF analytic;
    const ArmIK6DOF::JointLimits limits;
    std::mt19937 rng(42);
    const auto within = [&rng](double low, double high) {
      return std::uniform_real_distribution<double>(low, high)(rng);
    };
    std::vector<Problem> out(kProblemCount);
    for (Problem& p : out) {
      p.q = {within(-kPi, kPi),
             within(limits.q2_min, limits.q2_max),
             within(limits.q3_min, limits.q3_max),
             within(-kPi, kPi),
             within(limits.q5_min, limits.q5_max),
             within(-kPi, kPi)};
      ikfast_tarvo::ComputeFk(p.q.data(), p.trans, p.rot);
      p.analyticPose = analytic.computeFk(p.q[0], p.q[1], p.q[2], p.q[3], p.q[4], p.q[5]);
    }
    return out;
  }();
  return set;
}

void report(benchmark::State& state, int64_t solved, int64_t found) {
  state.counters["solved_share"] =
      benchmark::Counter(static_cast<double>(solved), benchmark::Counter::kAvgIterations);
  state.counters["solutions"] =
      benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
}

void BM_ClosedForm(benchmark::State& state) {
  const std::vector<Problem>& set = problems();
  ikfast::IkSolutionList<double> list;
  size_t next = 0;
  int64_t solved = 0, found = 0;
  {
    const bench_support::AllocationCounter allocations(state);
    for (auto _ : state) {
      const Problem& p = set[next++ % set.size()];
      solved += ikfast_tarvo::ComputeIk(p.trans, p.rot, nullptr, list) ? 1 : 0;
      found += static_cast<int64_t>(list.GetNumSolutions());
    }
  }
  report(state, solved, found);
  int64_t all = 0;
  for (const Problem& p : set) {
    ikfast_tarvo::ComputeIk(p.trans, p.rot, nullptr, list);
    all += static_cast<int64_t>(list.GetNumSolutions());
  }
  state.counters["solutions_of_set"] = static_cast<double>(all);
  state.SetLabel("goal <= 5 us");
}
BENCHMARK(BM_ClosedForm)->Unit(benchmark::kMicrosecond);

// The reference: every pose solved once in turn, each from the true joints moved by 0.01 to
// 0.1 rad per joint.
void BM_ReferencePavlin6CartToJnt(benchmark::State& state) {
  ModelLogOff();
  const zfk_test::ArmFixture arm = zfk_test::CollaborativeArm();
  Model::ChainIkSolverPos_PAVLIN_6 solver(arm.dims, arm.lower, arm.upper);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> offset(0.01, 0.1);
  std::bernoulli_distribution negative(0.5);
  std::vector<GeneralizedFrame> targets;
  std::vector<KDL::JntArray> starts;
  for (size_t i = 0; i < kProblemCount; ++i) {
    KDL::JntArray q = arm.Sample(rng);
    targets.emplace_back(arm.forward(q), 0.0);
    for (unsigned j = 0; j < q.rows(); ++j) q(j) += negative(rng) ? -offset(rng) : offset(rng);
    starts.push_back(q);
  }
  KDL::JntArray result(arm.Joints());
  size_t next = 0;
  int64_t solved = 0;
  for (auto _ : state) {
    const size_t k = next++ % targets.size();
    solved += solver.CartToJnt(starts[k], targets[k], result) == 0 ? 1 : 0;
  }
  report(state, solved, solved);
  state.SetLabel("reference: robot model library closed form");
}
BENCHMARK(BM_ReferencePavlin6CartToJnt)->Unit(benchmark::kMicrosecond);

void BM_AnalyticFull(benchmark::State& state) {
  ArmIK6DOF ik;
  const std::vector<Problem>& set = problems();
  std::vector<Joints> solutions;
  size_t next = 0;
  int64_t solved = 0, found = 0;
  for (auto _ : state) {
    solutions.clear();
    solved += ik.kinematicsIK_All(set[next++ % set.size()].analyticPose, solutions) ? 1 : 0;
    found += static_cast<int64_t>(solutions.size());
  }
  report(state, solved, found);
}
BENCHMARK(BM_AnalyticFull)->Unit(benchmark::kMillisecond);

void BM_AnalyticLocal(benchmark::State& state) {
  const QuietStdout quiet;
  ArmIK6DOF ik;
  const std::vector<Problem>& set = problems();
  Joints q;
  size_t next = 0;
  int64_t solved = 0;
  for (auto _ : state) {
    const Problem& p = set[next++ % set.size()];
    q = p.q;
    const bool ok = ik.tarvoKinematicsIK_Fast(p.analyticPose, q);
    solved += ok ? 1 : 0;
  }
  report(state, solved, solved);
}
BENCHMARK(BM_AnalyticLocal)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
