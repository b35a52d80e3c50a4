// Position IK of every fixture arm: its closed form (where it has one), the numeric solver on
// six-joint arms and orocos-kdl's Levenberg-Marquardt solver as the reference, on the same
// random reachable poses and the same start positions.
//
// Each benchmark solves every pose once; its time is the mean of one CartToJnt, and the counter
// success_% counts results with code 0 whose pose lies within 1e-6 of the target. Near starts
// are the true joints moved by 0.01 to 0.1 rad each, random starts are drawn anew. The poses
// number 10000, or IK_SOLVERS_BENCH_POSES.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <kdl/chainiksolverpos_lma.hpp>

#include "arm_fixtures.h"
#include "modelling/kinematics/chainiksolverpos_6s.h"
#include "modelling/kinematics/chainiksolverpos_lma.h"
#include "modelling/kinematics/chainiksolverpos_offset_wrist.h"
#include "modelling/kinematics/chainiksolverpos_pavlin_6.h"
#include "modelling/kinematics/chainiksolverpos_scara.h"
#include "modelling/model_log.h"

namespace {

using zfk_test::ArmFixture;
using Solve = std::function<int(const KDL::JntArray&, const KDL::Frame&, KDL::JntArray&)>;

constexpr double kEps = 1e-7;
constexpr int kIterations = 20;
constexpr int kReferenceDefaultIterations = 500;

int PoseCount() {
  const char* value = std::getenv("IK_SOLVERS_BENCH_POSES");
  const int count = value ? std::atoi(value) : 0;
  return count > 0 ? count : 10000;
}

struct Problem {
  Problem(ArmFixture fixture, int poses) : arm(std::move(fixture)) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> offset(0.01, 0.1);
    std::bernoulli_distribution negative(0.5);
    for (int i = 0; i < poses; ++i) {
      const KDL::JntArray q = arm.Sample(rng);
      targets.push_back(arm.forward(q));
      KDL::JntArray near = q;
      for (unsigned j = 0; j < q.rows(); ++j) near(j) += negative(rng) ? -offset(rng) : offset(rng);
      near_starts.push_back(near);
      random_starts.push_back(arm.Sample(rng));
    }
  }

  ArmFixture arm;
  std::vector<KDL::Frame> targets;
  std::vector<KDL::JntArray> near_starts;
  std::vector<KDL::JntArray> random_starts;
};

// Solves every pose from its start in the timed loop; judges the results after it.
void RunCartToJnt(benchmark::State& state, const Problem& problem,
                  const std::vector<KDL::JntArray>& starts, const Solve& solve) {
  const std::size_t poses = problem.targets.size();
  std::vector<KDL::JntArray> results(poses, KDL::JntArray(problem.arm.Joints()));
  std::vector<int> codes(poses);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t k = i++ % poses;
    codes[k] = solve(starts[k], problem.targets[k], results[k]);
  }
  int succeeded = 0;
  for (std::size_t k = 0; k < std::min(i, poses); ++k) {
    succeeded += codes[k] == 0 &&
                 zfk_test::PoseError(problem.arm.forward(results[k]), problem.targets[k]) < 1e-6;
  }
  state.counters["success_%"] = 100.0 * succeeded / static_cast<double>(std::min(i, poses));
}

void RunInverseKinematics(benchmark::State& state, const Problem& problem,
                          Model::ChainIkSolverPosAnalytical& solver) {
  IkSolutions sols;
  std::size_t i = 0;
  for (auto _ : state) {
    sols.clear();
    const KDL::Frame& target = problem.targets[i++ % problem.targets.size()];
    benchmark::DoNotOptimize(solver.InverseKinematics({target, 0.0}, sols));
  }
}

// A solver built over the problem's chain, which it keeps by reference: the solver keeps the
// problem alive.
template <typename S, typename... Args>
std::shared_ptr<S> OverChain(const std::shared_ptr<const Problem>& problem, Args&&... args) {
  return std::shared_ptr<S>(new S(problem->arm.chain, std::forward<Args>(args)...),
                            [problem](S* solver) { delete solver; });
}

Solve OurSolver(std::shared_ptr<Model::ChainIkSolverPosAnalytical> solver) {
  return [solver](const KDL::JntArray& start, const KDL::Frame& target, KDL::JntArray& q_out) {
    return solver->CartToJnt(start, {target, 0.0}, q_out);
  };
}

Solve ReferenceSolver(std::shared_ptr<KDL::ChainIkSolverPos_LMA> solver) {
  return [solver](const KDL::JntArray& start, const KDL::Frame& target, KDL::JntArray& q_out) {
    return solver->CartToJnt(start, target, q_out);
  };
}

void RegisterCartToJnt(const std::string& name, const std::shared_ptr<const Problem>& problem,
                       const Solve& solve, bool random_starts) {
  const auto run = [=](benchmark::State& state) {
    RunCartToJnt(state, *problem, random_starts ? problem->random_starts : problem->near_starts,
                 solve);
  };
  benchmark::RegisterBenchmark((name + (random_starts ? "/random" : "/near")).c_str(), run)
      ->Iterations(static_cast<benchmark::IterationCount>(problem->targets.size()))
      ->Unit(benchmark::kMicrosecond);
}

// Registers every solver of one arm. `closed_form` may be null.
void RegisterArm(ArmFixture arm, std::shared_ptr<Model::ChainIkSolverPosAnalytical> closed_form,
                 const std::string& closed_form_name) {
  const auto problem = std::make_shared<const Problem>(std::move(arm), PoseCount());
  const std::string& arm_name = problem->arm.name;

  if (closed_form) {
    const std::string name = arm_name + "/" + closed_form_name;
    RegisterCartToJnt(name, problem, OurSolver(closed_form), false);
    benchmark::RegisterBenchmark(
        (name + "/InverseKinematics").c_str(),
        [=](benchmark::State& state) { RunInverseKinematics(state, *problem, *closed_form); })
        ->Unit(benchmark::kMicrosecond);
  }

  Eigen::Matrix<double, 6, 1> weights;
  weights << 1, 1, 1, 0.1, 0.1, 0.1;
  if (problem->arm.Joints() == 6) {
    const Model::ChainIkSolverPos_LMA::Weights ours = {1, 1, 1, 0.1, 0.1, 0.1};
    const auto lma =
        OverChain<Model::ChainIkSolverPos_LMA>(problem, problem->arm.dims, problem->arm.lower,
                                               problem->arm.upper, ours, kEps, 1e-15, kIterations);
    for (const bool random : {false, true}) {
      RegisterCartToJnt(arm_name + "/LMA", problem, OurSolver(lma), random);
    }
  } else {
    weights(3) = 0.0;  // a SCARA cannot turn its tool about x or y
    weights(4) = 0.0;
  }
  for (const int iterations : {kIterations, kReferenceDefaultIterations}) {
    const std::string name = arm_name + "/kdl_LMA_" + std::to_string(iterations);
    for (const bool random : {false, true}) {
      const auto reference =
          OverChain<KDL::ChainIkSolverPos_LMA>(problem, weights, kEps, iterations, 1e-15);
      RegisterCartToJnt(name, problem, ReferenceSolver(reference), random);
    }
  }
}

template <typename S>
std::shared_ptr<Model::ChainIkSolverPosAnalytical> ClosedForm(const ArmFixture& arm) {
  return std::make_shared<S>(arm.dims, arm.lower, arm.upper);
}

}  // namespace

int main(int argc, char** argv) {
  ModelLogOff();
  const ArmFixture collaborative = zfk_test::CollaborativeArm();
  RegisterArm(collaborative, ClosedForm<Model::ChainIkSolverPos_PAVLIN_6>(collaborative),
              "PAVLIN_6");
  RegisterArm(zfk_test::GeneralArm(), nullptr, "");
  const ArmFixture spherical = zfk_test::SphericalWristArm();
  RegisterArm(spherical, ClosedForm<Model::ChainIkSolverPos_6s>(spherical), "6s");
  const ArmFixture offset = zfk_test::OffsetWristArm(zfk_test::OffsetWrist::kStandard);
  RegisterArm(offset, ClosedForm<Model::ChainIkSolverPos_UR>(offset), "UR");
  const ArmFixture scara = zfk_test::ScaraArm();
  RegisterArm(scara, ClosedForm<Model::ChainIkSolverPos_ZQ>(scara), "ZQ");

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
