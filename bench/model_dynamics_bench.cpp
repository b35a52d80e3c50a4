// The robot model library's payload dynamics and second-order kinematics next to orocos-kdl's
// own solvers, on the same random joint states of the six- and seven-joint fixture chains.
// The payload solvers are compared with orocos-kdl on a chain that carries the payload in its
// last segment, after checking that both give the same result.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainfksolvervel_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include "fixture_chains.h"
#include "modelling/dynamics/chaindynparam_payload.h"
#include "modelling/dynamics/chainidsolver_rne_payload.h"
#include "modelling/kinematics/chainfksolveracc_recursive.h"

namespace {

const KDL::Vector kGravity(0.0, 0.0, -9.81);
constexpr int kStates = 64;

// Input shared by the benchmarks of one joint count. Every seed depends on that count alone, so a
// solver and its reference, each building its own Workload, work on the same chain, payload and
// states. For six joints the chain's seed is 13, the payload's 106 and the states' 6.
struct Workload {
  explicit Workload(unsigned joints)
      : chain(zfk_test::RandomArmChain(joints, 7 + joints)),
        payload(PayloadFor(joints)),
        augmented(zfk_test::WithPayload(chain, payload)) {
    std::mt19937 rng(joints);
    for (int i = 0; i < kStates; ++i) {
      states.emplace_back(zfk_test::RandomJoints(joints, 3.0, rng),
                          zfk_test::RandomJoints(joints, 2.0, rng),
                          zfk_test::RandomJoints(joints, 5.0, rng));
    }
  }

  static KDL::RigidBodyInertia PayloadFor(unsigned joints) {
    std::mt19937 rng(100 + joints);
    return zfk_test::RandomInertia(rng);
  }

  unsigned Joints() const { return chain.getNrOfJoints(); }

  // The declaration order matters: augmented is initialised from chain and payload, so both must
  // stand before it.
  KDL::Chain chain;
  KDL::RigidBodyInertia payload;
  KDL::Chain augmented;
  std::vector<KDL::JntArrayAcc> states;
};

// Compares element by element with a tolerance that is absolute near zero and relative for large
// values, scaled by the reference b: 1e-9 where b is 0, 5.1e-8 where b is 50. A NaN on either side
// fails the test. Both matrices must have the same size.
bool SameValues(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  return ((a - b).array().abs() <= 1e-9 * (1.0 + b.array().abs())).all();
}

void BM_PayloadRne(benchmark::State& state) {
  const Workload work(state.range(0));
  Model::ChainIdSolverRnePayload solver(work.chain, kGravity);
  KDL::ChainIdSolver_RNE reference(work.augmented, kGravity);
  // The orocos-kdl solver wants one external wrench per segment. They stay zero because the
  // payload already sits in the augmented chain's inertia.
  const KDL::Wrenches no_wrenches(work.augmented.getNrOfSegments());
  KDL::JntArray torques(work.Joints());
  KDL::JntArray expected(work.Joints());
  // Runs outside the timed loop and covers all the states that the loop uses, so a disagreement
  // ends the benchmark before any time is reported.
  for (const auto& s : work.states) {
    solver.CartToJnt(s.q, s.qdot, s.qdotdot, work.payload, torques);
    reference.CartToJnt(s.q, s.qdot, s.qdotdot, no_wrenches, expected);
    if (!SameValues(torques.data, expected.data)) {
      state.SkipWithError("torques differ from orocos-kdl on the augmented chain");
      return;
    }
  }
  int i = 0;
  for (auto _ : state) {
    // Cycles through the states: pass 63 uses the last one and pass 64 starts again at 0.
    const auto& s = work.states[i++ % kStates];
    benchmark::DoNotOptimize(solver.CartToJnt(s.q, s.qdot, s.qdotdot, work.payload, torques));
  }
}
BENCHMARK(BM_PayloadRne)->Arg(6)->Arg(7);

// Reference time for BM_PayloadRne. It repeats no check, since that benchmark already compares the
// two results on the same states.
void BM_KdlRneAugmented(benchmark::State& state) {
  const Workload work(state.range(0));
  KDL::ChainIdSolver_RNE reference(work.augmented, kGravity);
  const KDL::Wrenches no_wrenches(work.augmented.getNrOfSegments());
  KDL::JntArray torques(work.Joints());
  int i = 0;
  for (auto _ : state) {
    const auto& s = work.states[i++ % kStates];
    benchmark::DoNotOptimize(reference.CartToJnt(s.q, s.qdot, s.qdotdot, no_wrenches, torques));
  }
}
BENCHMARK(BM_KdlRneAugmented)->Arg(6)->Arg(7);

void BM_PayloadMassMatrix(benchmark::State& state) {
  const Workload work(state.range(0));
  Model::ChainDynParamPayload solver(work.chain, kGravity);
  // Gravity is a constructor argument, but orocos-kdl's JntToMass does not use it: the mass matrix
  // depends on positions and inertias only.
  KDL::ChainDynParam reference(work.augmented, kGravity);
  KDL::JntSpaceInertiaMatrix mass(work.Joints());
  KDL::JntSpaceInertiaMatrix expected(work.Joints());
  for (const auto& s : work.states) {
    solver.JntToMass(s.q, work.payload, mass);
    reference.JntToMass(s.q, expected);
    if (!SameValues(mass.data, expected.data)) {
      state.SkipWithError("mass matrix differs from orocos-kdl on the augmented chain");
      return;
    }
  }
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(solver.JntToMass(work.states[i++ % kStates].q, work.payload, mass));
  }
}
BENCHMARK(BM_PayloadMassMatrix)->Arg(6)->Arg(7);

// Reference time for BM_PayloadMassMatrix, on the chain whose last segment carries the payload.
void BM_KdlMassMatrixAugmented(benchmark::State& state) {
  const Workload work(state.range(0));
  KDL::ChainDynParam reference(work.augmented, kGravity);
  KDL::JntSpaceInertiaMatrix mass(work.Joints());
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reference.JntToMass(work.states[i++ % kStates].q, mass));
  }
}
BENCHMARK(BM_KdlMassMatrixAugmented)->Arg(6)->Arg(7);

void BM_FkAcc(benchmark::State& state) {
  const Workload work(state.range(0));
  // The plain chain is enough here, since a payload changes inertia and not motion. Each state
  // carries positions, velocities and accelerations together, as this solver takes them in one
  // argument.
  KDL::ChainFkSolverAcc_recursive solver(work.chain);
  KDL::FrameAcc out;
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(solver.JntToCart(work.states[i++ % kStates], out));
  }
}
BENCHMARK(BM_FkAcc)->Arg(6)->Arg(7);

// What the acceleration solver replaces: orocos-kdl's position and velocity solvers together.
void BM_KdlFkPosPlusVel(benchmark::State& state) {
  const Workload work(state.range(0));
  KDL::ChainFkSolverPos_recursive fk_pos(work.chain);
  KDL::ChainFkSolverVel_recursive fk_vel(work.chain);
  std::vector<KDL::JntArrayVel> velocities;
  // The velocity solver takes positions and velocities as one object. These are built ahead of the
  // loop so that the copying is not timed.
  for (const auto& s : work.states) velocities.emplace_back(s.q, s.qdot);
  KDL::Frame pose;
  KDL::FrameVel velocity;
  int i = 0;
  for (auto _ : state) {
    // The index is taken once per pass, so both solvers work on the same state and i advances by
    // one, not two.
    const int k = i++ % kStates;
    benchmark::DoNotOptimize(fk_pos.JntToCart(work.states[k].q, pose));
    benchmark::DoNotOptimize(fk_vel.JntToCart(velocities[k], velocity));
  }
}
BENCHMARK(BM_KdlFkPosPlusVel)->Arg(6)->Arg(7);

}  // namespace

BENCHMARK_MAIN();
