// The analytic local solve against the numeric LMA solver on a chain built from the same DH
// table, on the same reachable poses and seeds (the true joints plus a small perturbation, as
// from one path point to the next). Also times the full analytic solve and the out-of-reach
// failure path. Each iteration is one solve, so the time per iteration is the mean solve time.
#include <benchmark/benchmark.h>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include <iostream>
#include <random>
#include <vector>

#include "kinematics/arm_ik_6dof.h"
#include "quiet_stdout.h"

namespace {

using Joints = std::vector<double>;

constexpr double kPi = 3.141592653589793;
// About -1.446 rad. It is the constant part of the DH angle of joints 2 and 3, so that a KDL joint
// value of 0 means the same position as 0 in computeFk.
constexpr double kJointTwoThreeOffset = -kPi / 2 + 0.12435505827044646;
constexpr size_t kProblemCount = 256;
constexpr double kSeedPerturbation = 0.005;

struct Problem {
  // The same pose in each solver's own type, converted beforehand so that no conversion falls into
  // a timed loop.
  Eigen::Matrix4d pose;
  KDL::Frame frame;
  Joints seed;
};

KDL::Frame toFrame(const Eigen::Matrix4d& pose) {
  // KDL::Rotation takes its nine elements row by row, while Eigen stores a matrix by columns by
  // default, so they are passed one at a time.
  return KDL::Frame(KDL::Rotation(pose(0, 0), pose(0, 1), pose(0, 2), pose(1, 0), pose(1, 1),
                                  pose(1, 2), pose(2, 0), pose(2, 1), pose(2, 2)),
                    KDL::Vector(pose(0, 3), pose(1, 3), pose(2, 3)));
}

KDL::JntArray toJntArray(const Joints& q) {
  KDL::JntArray array(q.size());
  for (size_t k = 0; k < q.size(); ++k) array(k) = q[k];
  return array;
}

// One revolute segment per joint; the DH angle of the segment is the joint's offset.
KDL::Chain chainOf(const ArmIK6DOF::DHParams& dh) {
  // The joint turns about z before the fixed DH frame is applied, so its value adds to theta:
  // joint 2 at 0.1 gives a DH angle of 0.1 + kJointTwoThreeOffset.
  const auto segment = [](double a, double alpha, double d, double theta) {
    return KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::DH(a, alpha, d, theta));
  };
  KDL::Chain chain;
  chain.addSegment(segment(dh.a1, dh.alpha1, dh.d1, 0.0));
  chain.addSegment(segment(dh.a2, dh.alpha2, dh.d2, kJointTwoThreeOffset));
  chain.addSegment(segment(dh.a3, dh.alpha3, dh.d3, kJointTwoThreeOffset));
  chain.addSegment(segment(dh.a4, dh.alpha4, dh.d4, 0.0));
  chain.addSegment(segment(dh.a5, dh.alpha5, dh.d5, 0.0));
  chain.addSegment(segment(0.0, 0.0, dh.d6, 0.0));
  return chain;
}

Joints randomJoints(std::mt19937& rng) {
  const ArmIK6DOF::JointLimits limits;
  const auto within = [&rng](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(rng);
  };
  // A braced list is evaluated left to right, which fixes the order of the draws and so the joints
  // that a given generator seed yields.
  return {
      within(-kPi, kPi), within(limits.q2_min, limits.q2_max), within(limits.q3_min, limits.q3_max),
      within(-kPi, kPi), within(limits.q5_min, limits.q5_max), within(-kPi, kPi)};
}

const std::vector<Problem>& problems() {
  // Built on the first call and shared afterwards. The benchmarks call this before their loops, so
  // the set-up is not timed.
  static const std::vector<Problem> set = [] {
    const ArmIK6DOF ik;
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> perturbation(-kSeedPerturbation, kSeedPerturbation);
    std::vector<Problem> out;
    for (size_t i = 0; i < kProblemCount; ++i) {
      const Joints q = randomJoints(rng);
      Problem p;
      // Taking the pose from known joints guarantees that at least one solution exists.
      p.pose = ik.computeFk(q[0], q[1], q[2], q[3], q[4], q[5]);
      p.frame = toFrame(p.pose);
      p.seed = q;
      // Each joint moves on its own by up to 0.005 rad, so a seed drawn near a limit can lie
      // slightly beyond it.
      for (double& value : p.seed) value += perturbation(rng);
      out.push_back(p);
    }
    return out;
  }();
  return set;
}

// The chain must reproduce the analytic model before the two solvers are compared.
bool chainMatchesModel() {
  const ArmIK6DOF ik;
  const KDL::Chain chain = chainOf(ik.getDHParams());
  KDL::ChainFkSolverPos_recursive fk(chain);
  std::mt19937 rng(7);
  for (int i = 0; i < 100; ++i) {
    const Joints q = randomJoints(rng);
    KDL::Frame frame;
    if (fk.JntToCart(toJntArray(q), frame) < 0) return false;
    const Eigen::Matrix4d expected = ik.computeFk(q[0], q[1], q[2], q[3], q[4], q[5]);
    const KDL::Frame model = toFrame(expected);
    // The tolerance applies to each rotation element and each position component, not to a
    // combined error.
    if (!KDL::Equal(frame, model, 1e-9)) {
      std::cerr << "chain FK differs from computeFk at sample " << i << "\n";
      return false;
    }
  }
  return true;
}

// The total is divided by the iteration count: 192 successes in 256 iterations report 0.75.
benchmark::Counter rate(int64_t successes) {
  return benchmark::Counter(static_cast<double>(successes), benchmark::Counter::kAvgIterations);
}

void BM_AnalyticLocal(benchmark::State& state) {
  const QuietStdout quiet;
  ArmIK6DOF ik;
  const std::vector<Problem>& set = problems();
  Joints q(6);
  size_t next = 0;
  int64_t solved = 0;
  for (auto _ : state) {
    const Problem& p = set[next++ % set.size()];
    // The seed goes in through q, which also receives the result, so it is reloaded each time;
    // otherwise the previous pose's solution would be the next seed. The sizes match, so the copy
    // reuses q's storage.
    q = p.seed;
    solved += ik.tarvoKinematicsIK_Fast(p.pose, q) ? 1 : 0;
    benchmark::DoNotOptimize(q.data());
  }
  state.counters["success_rate"] = rate(solved);
}
BENCHMARK(BM_AnalyticLocal)->Unit(benchmark::kMicrosecond);

void BM_KdlLma(benchmark::State& state) {
  const KDL::Chain chain = chainOf(ArmIK6DOF::DHParams{});
  // The solver stops once the weighted pose error is below 1e-5, after 1000 iterations, or when
  // the joint step falls below 1e-10.
  KDL::ChainIkSolverPos_LMA solver(chain, 1e-5, 1000, 1e-10);
  const std::vector<Problem>& set = problems();
  KDL::JntArray seed(6);
  KDL::JntArray out(6);
  size_t next = 0;
  int64_t solved = 0;
  for (auto _ : state) {
    const Problem& p = set[next++ % set.size()];
    for (unsigned k = 0; k < 6; ++k) seed(k) = p.seed[k];
    // Success here is the solver's own verdict, a non-negative code, as BM_AnalyticLocal counts
    // the returned bool; neither result is checked against the pose.
    solved += solver.CartToJnt(seed, p.frame, out) >= 0 ? 1 : 0;
    benchmark::DoNotOptimize(out.data.data());
  }
  state.counters["success_rate"] = rate(solved);
}
BENCHMARK(BM_KdlLma)->Unit(benchmark::kMicrosecond);

void BM_AnalyticFull(benchmark::State& state) {
  ArmIK6DOF ik;
  const std::vector<Problem>& set = problems();
  std::vector<Joints> solutions;
  size_t next = 0;
  int64_t solved = 0;
  int64_t found = 0;
  for (auto _ : state) {
    // Emptied each time so that the size added to found covers this pose alone.
    solutions.clear();
    solved += ik.kinematicsIK_All(set[next++ % set.size()].pose, solutions) ? 1 : 0;
    found += static_cast<int64_t>(solutions.size());
  }
  state.counters["success_rate"] = rate(solved);
  // An average per pose, not a share, so it can exceed 1.
  state.counters["solutions"] = rate(found);
}
// Reported in milliseconds, unlike the other benchmarks here, which use microseconds.
BENCHMARK(BM_AnalyticFull)->Unit(benchmark::kMillisecond);

void BM_AnalyticOutOfReach(benchmark::State& state) {
  const QuietStdout quiet;
  ArmIK6DOF ik;
  Eigen::Matrix4d pose = ik.computeFk(0, 0, 0, 0, 0, 0);
  // Only the height changes; the orientation stays that of the zero position.
  pose(2, 3) = 5.0;
  Joints q(6, 0.0);
  int64_t solved = 0;
  for (auto _ : state) {
    // Restores the zero seed, so whatever a failed solve leaves in q cannot affect the next
    // iteration.
    q.assign(6, 0.0);
    solved += ik.tarvoKinematicsIK_Fast(pose, q) ? 1 : 0;
  }
  state.counters["success_rate"] = rate(solved);
}
BENCHMARK(BM_AnalyticOutOfReach)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Runs whichever benchmarks are selected; a mismatch ends the program with code 1 before any
  // timing is printed.
  if (!chainMatchesModel()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
