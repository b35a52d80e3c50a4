// The seven-axis arm-angle solver on 10⁴ reachable targets (the flange frame and arm angle of
// random joint positions), each solved from a seed 0.01 to 0.1 rad per joint away from its
// position, next to orocos-kdl's Levenberg-Marquardt solver on the same chain and seeds.
// Each benchmark reports the mean time of one solve ("per_solve") and its success rate:
// code 0, the flange frame within 1e-9 and the arm angle within 1e-6 (1e-4 for the nearest
// solution); for the numeric solver, which does not control the arm angle, the frame within
// 1e-6; for the range, an interval around the target's own arm angle.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <kdl/chainiksolverpos_lma.hpp>

#include "modelling/kinematics/chainiksolverpos_7dof.h"
#include "seven_axis_arm.h"

namespace {

constexpr int kTargets = 10000;

struct Target {
  KDL::JntArray q;
  GeneralizedFrame goal;
  KDL::JntArray seed;
  ConfData conf;
};

struct Workload {
  Workload()
      : arm(zfk_test::StandardSevenAxisTable()),
        solver("ikpos_7dof", arm.Fk(), arm.Table().q_min, arm.Table().q_max, arm.Table().dims) {
    std::mt19937 rng(2023);
    std::uniform_real_distribution<double> offset(0.01, 0.1);
    std::bernoulli_distribution negative(0.5);
    targets.reserve(kTargets);
    while (targets.size() < kTargets) {
      const KDL::JntArray q = zfk_test::SampleSevenAxisJoints(rng, arm.Table());
      double psi = 0.0;
      if (!solver.JntToArmAngle(q, psi)) continue;
      Target t{q, GeneralizedFrame(arm.Flange(q), psi), q, ConfData{}};
      for (unsigned j = 0; j < 7; ++j) t.seed(j) += negative(rng) ? -offset(rng) : offset(rng);
      solver.JntToConf(q, t.goal, t.conf);
      targets.push_back(t);
    }
  }

  // Whether a solution reaches the target's frame and, within `psi_tolerance`, its arm angle.
  bool Reaches(const Target& t, const KDL::JntArray& q, double frame_tolerance,
               double psi_tolerance) {
    if (zfk_test::PoseError(arm.Flange(q), t.goal.m_frame) > frame_tolerance) return false;
    if (psi_tolerance <= 0.0) return true;
    double psi = 0.0;
    return solver.JntToArmAngle(q, psi) &&
           std::fabs(std::remainder(psi - t.goal.m_psi, 2.0 * M_PI)) <= psi_tolerance;
  }

  zfk_test::SevenAxisArm arm;
  Model::ChainIkSolverPos_7dof solver;
  std::vector<Target> targets;
};

Workload& Work() {
  static Workload work;
  return work;
}

// Solves every target once per iteration, then scores the last pass.
template <typename Solve, typename Succeeded>
void RunOverTargets(benchmark::State& state, Solve solve, Succeeded succeeded) {
  Workload& work = Work();
  std::vector<int> codes(kTargets);
  std::vector<KDL::JntArray> solutions(kTargets, KDL::JntArray(7));
  for (auto _ : state) {
    for (int i = 0; i < kTargets; ++i) codes[i] = solve(work.targets[i], solutions[i]);
    benchmark::ClobberMemory();
  }
  int successes = 0;
  for (int i = 0; i < kTargets; ++i)
    successes += succeeded(work.targets[i], codes[i], solutions[i]);
  state.counters["per_solve"] = benchmark::Counter(
      kTargets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["success"] = static_cast<double>(successes) / kTargets;
}

void BM_CartToJnt(benchmark::State& state) {
  Workload& work = Work();
  RunOverTargets(
      state,
      [&](const Target& t, KDL::JntArray& q) { return work.solver.CartToJnt(t.seed, t.goal, q); },
      [&](const Target& t, int code, const KDL::JntArray& q) {
        return code == 0 && work.Reaches(t, q, 1e-9, 1e-6);
      });
}
BENCHMARK(BM_CartToJnt)->Unit(benchmark::kMillisecond);

void BM_CartToJntNearest(benchmark::State& state) {
  Workload& work = Work();
  RunOverTargets(
      state,
      [&](const Target& t, KDL::JntArray& q) {
        return work.solver.CartToJntNearest(t.seed, t.goal, q);
      },
      [&](const Target& t, int code, const KDL::JntArray& q) {
        return code == 0 && work.Reaches(t, q, 1e-9, 1e-4);
      });
}
BENCHMARK(BM_CartToJntNearest)->Unit(benchmark::kMillisecond);

void BM_CartToJntWithConf(benchmark::State& state) {
  Workload& work = Work();
  RunOverTargets(
      state,
      [&](const Target& t, KDL::JntArray& q) {
        return work.solver.CartToJntWithConf(t.goal, t.conf, q);
      },
      [&](const Target& t, int code, const KDL::JntArray& q) {
        return code == 0 && work.Reaches(t, q, 1e-9, 1e-6);
      });
}
BENCHMARK(BM_CartToJntWithConf)->Unit(benchmark::kMillisecond);

void BM_GetArmAngleRange(benchmark::State& state) {
  Workload& work = Work();
  RunOverTargets(
      state,
      [&](const Target& t, KDL::JntArray& range) {
        range(0) = NAN;
        work.solver.GetArmAngleRange(t.q, range.data.data());
        return 0;
      },
      [](const Target& t, int, const KDL::JntArray& range) {
        return range(0) <= t.goal.m_psi && t.goal.m_psi <= range(1);
      });
}
BENCHMARK(BM_GetArmAngleRange)->Unit(benchmark::kMillisecond);

void BM_KdlLma(benchmark::State& state) {
  Workload& work = Work();
  Eigen::Matrix<double, 6, 1> weights;
  weights << 1, 1, 1, 0.1, 0.1, 0.1;
  KDL::ChainIkSolverPos_LMA lma(work.arm.Chain(), weights, 1e-7, static_cast<int>(state.range(0)));
  RunOverTargets(
      state,
      [&](const Target& t, KDL::JntArray& q) { return lma.CartToJnt(t.seed, t.goal.m_frame, q); },
      [&](const Target& t, int, const KDL::JntArray& q) { return work.Reaches(t, q, 1e-6, 0.0); });
}
BENCHMARK(BM_KdlLma)->ArgName("iterations")->Arg(20)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
