// The robot model: construction per arm type, the linear inverse dynamics next to orocos-kdl's
// recursive inverse dynamics and the payload recursion on the same chain and the same random
// motions, gravity torques and the singularity test. Arg: the arm type (9, 10, 16).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include "fixture_chains.h"
#include "linear_dynamics_arms.h"
#include "load_coefficients.h"
#include "modelling/robot_model.h"

namespace {

// The motions are drawn before timing starts, which keeps the random generator out of the measured
// loops.
constexpr int kMotions = 64;

// Everything a run needs for one arm type: the arm, model coefficients, joint limits, a load and a
// pool of motions. Each benchmark builds its own before its timed loop.
struct Workload {
  explicit Workload(Model::MechUnitType type)
      : arm(zfk_test::MakeLinearDynamicsArm(type)),
        coeffs(zfk_test::LoadCoefficients(type, arm.dh)),
        joints(
            arm.chain.getNrOfJoints(),
            Model::JointModel("robot_joint", Model::JointKinematicLimits{-3, 3, -3, 3, 2, 8, 40})),
        load(2.0, KDL::Vector(0.01, 0.02, 0.05)) {
    // Seeding with the type gives each benchmark of that type the same coefficients and motions,
    // so their times can be set side by side.
    std::mt19937 rng(type);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    wf.resize(66);
    nf.resize(45);
    // These draws come before the motions from the same generator; changing either size also
    // changes every motion that follows.
    for (double& x : wf) x = u(rng);
    for (double& x : nf) x = u(rng);
    const unsigned n = Joints();
    for (int i = 0; i < kMotions; ++i) {
      // Positions, speeds and accelerations, in the order JntArrayAcc takes them.
      motions.emplace_back(zfk_test::RandomJoints(n, KDL::PI, rng),
                           zfk_test::RandomJoints(n, 2.0, rng),
                           zfk_test::RandomJoints(n, 4.0, rng));
    }
    // BM_PayloadRne repeats these inertia figures as literals, so change both together.
    load.SetInetia(0.01, 0.012, 0.009, 0.0, 0.0, 0.0);
  }

  // Returns a new model on each call, owned by the caller. The benchmarks declare the workload
  // before the model, so the model is destroyed first.
  std::unique_ptr<Model::RobotModel> Build() const {
    return std::make_unique<Model::RobotModel>(arm.rd, arm.gravity, wf, nf, coeffs, 10.0, arm.chain,
                                               joints, arm.type, true);
  }
  unsigned Joints() const { return arm.chain.getNrOfJoints(); }
  // Wraps round the pool, so a loop may count on without end checks: 63 gives the last motion, 64
  // the first again. The index must not be negative.
  const KDL::JntArrayAcc& Motion(int i) const { return motions[i % kMotions]; }

  // Must stay declared ahead of coeffs and joints: members are initialised in declaration order,
  // and both of those read arm in the constructor.
  zfk_test::LinearDynamicsArm arm;
  std::vector<double> coeffs;
  std::vector<double> wf;
  std::vector<double> nf;
  std::vector<Model::JointModel> joints;
  LoadInertia load;
  std::vector<KDL::JntArrayAcc> motions;
};

Model::MechUnitType TypeOf(const benchmark::State& state) {
  // The cast checks nothing, so the Arg values must be ones that the fixtures know.
  return static_cast<Model::MechUnitType>(state.range(0));
}

void BM_Construction(benchmark::State& state) {
  const Workload work(TypeOf(state));
  // The temporary model dies at the end of the statement, so its destruction is timed along with
  // its construction.
  for (auto _ : state) benchmark::DoNotOptimize(work.Build());
}
BENCHMARK(BM_Construction)->Arg(9)->Arg(10)->Arg(16);

// One of the solver's torque operations on the motions in turn.
template <typename Call>
void RunTorques(benchmark::State& state, Call call) {
  const Workload work(TypeOf(state));
  auto model = work.Build();
  // The reference does not keep the model alive; the local above has to last through the loop.
  Model::LinearInverseDynamicSolver& solver = *model->GetLinIdSolver();
  // Five outputs because the component operation fills five; the others write only the first. They
  // are sized here so that the loop itself creates no arrays.
  std::vector<KDL::JntArray> out(5, KDL::JntArray(work.Joints()));
  int i = 0;
  for (auto _ : state) {
    const KDL::JntArrayAcc& m = work.Motion(i++);
    // A non-zero return ends the run with an error, so that a refused motion is not reported as a
    // fast one.
    if (call(solver, work.load, m, out) != 0) {
      state.SkipWithError("the operation refused the motion");
      return;
    }
    benchmark::DoNotOptimize(out[0].data.data());
  }
}

void BM_TorqueWithFriction(benchmark::State& state) {
  // The generic lambda is passed as its own type, so no std::function call is added to the time.
  RunTorques(state, [](auto& s, const auto& load, const auto& m, auto& out) {
    return s.GetTorqueWithFriction(load, m.q, m.qdot, m.qdotdot, out[0]);
  });
}
BENCHMARK(BM_TorqueWithFriction)->Arg(9)->Arg(10)->Arg(16);

void BM_RigidBodyTorque(benchmark::State& state) {
  RunTorques(state, [](auto& s, const auto& load, const auto& m, auto& out) {
    return s.GetRigidBodyTorque(load, m.q, m.qdot, m.qdotdot, out[0]);
  });
}
BENCHMARK(BM_RigidBodyTorque)->Arg(9)->Arg(10)->Arg(16);

void BM_TorqueComponentsWithFriction(benchmark::State& state) {
  RunTorques(state, [](auto& s, const auto& load, const auto& m, auto& out) {
    return s.GetTorqueComponentsWithFriction(load, m.q, m.qdot, m.qdotdot, out[0], out[1], out[2],
                                             out[3], out[4]);
  });
}
BENCHMARK(BM_TorqueComponentsWithFriction)->Arg(9)->Arg(10)->Arg(16);

void BM_KdlRne(benchmark::State& state) {
  const Workload work(TypeOf(state));
  KDL::ChainIdSolver_RNE solver(work.arm.chain, work.arm.gravity);
  // One zero wrench per segment, the count KDL's solver demands. The workload's load takes no part
  // here, unlike in the other torque benchmarks.
  const KDL::Wrenches no_wrenches(work.arm.chain.getNrOfSegments());
  KDL::JntArray torques(work.Joints());
  int i = 0;
  for (auto _ : state) {
    const KDL::JntArrayAcc& m = work.Motion(i++);
    benchmark::DoNotOptimize(solver.CartToJnt(m.q, m.qdot, m.qdotdot, no_wrenches, torques));
  }
}
BENCHMARK(BM_KdlRne)->Arg(9)->Arg(10)->Arg(16);

void BM_PayloadRne(benchmark::State& state) {
  const Workload work(TypeOf(state));
  auto model = work.Build();
  // Mass and centre of gravity come from the workload's load, and the inertia matches what its
  // constructor set, so this recursion carries the same payload as the linear solver.
  const KDL::RigidBodyInertia payload(work.load.m_mass, work.load.m_cog,
                                      KDL::RotationalInertia(0.01, 0.012, 0.009, 0, 0, 0));
  KDL::JntArray torques(work.Joints());
  int i = 0;
  for (auto _ : state) {
    const KDL::JntArrayAcc& m = work.Motion(i++);
    benchmark::DoNotOptimize(
        model->GetIdSolver()->CartToJnt(m.q, m.qdot, m.qdotdot, payload, torques));
  }
}
BENCHMARK(BM_PayloadRne)->Arg(9)->Arg(10)->Arg(16);

void BM_GravityTrq(benchmark::State& state) {
  const Workload work(TypeOf(state));
  auto model = work.Build();
  KDL::JntArray torques(work.Joints());
  int i = 0;
  for (auto _ : state) {
    // Only the positions of each motion are used; its speeds and accelerations play no part.
    benchmark::DoNotOptimize(model->GetGravityTrq(work.Motion(i++).q, torques, work.load));
  }
}
BENCHMARK(BM_GravityTrq)->Arg(9)->Arg(10)->Arg(16);

void BM_IsSingular(benchmark::State& state) {
  const Workload work(TypeOf(state));
  auto model = work.Build();
  int i = 0;
  // The positions change on every pass, so the figure averages over the pool rather than timing a
  // single pose.
  for (auto _ : state) benchmark::DoNotOptimize(model->IsSingular(work.Motion(i++).q));
}
BENCHMARK(BM_IsSingular)->Arg(9)->Arg(10)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
