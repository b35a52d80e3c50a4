// Inverse dynamics and mass matrix with a payload, against orocos-kdl on a chain that carries
// the payload in its last segment.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include "fixture_chains.h"
#include "modelling/dynamics/chaindynparam_payload.h"
#include "modelling/dynamics/chainidsolver_rne_payload.h"

namespace {

// Each comparison draws a joint state and a payload, gives them to the solver built on the bare
// chain, and runs the KDL solver on a chain extended by the same payload. Torques must agree to
// 1e-10 and mass matrices to a relative 1e-12. The size tests expect -1, with prefilled outputs
// kept as they were, while a chain without joints counts as success.
const KDL::Vector kGravity(0.0, 0.0, -9.81);

struct ChainCase {
  unsigned joints;
  bool fixed_tool;
};

// gtest builds a new fixture for each test, so every test starts from the same chain and the same
// random sequence. The generator is seeded with the joint count, which gives both six-joint cases
// the same sequence.
class PayloadDynamics : public testing::TestWithParam<ChainCase> {
 protected:
  PayloadDynamics()
      : chain_(zfk_test::RandomArmChain(GetParam().joints, 7 + GetParam().joints,
                                        GetParam().fixed_tool)),
        rng_(GetParam().joints) {}

  unsigned Joints() const { return chain_.getNrOfJoints(); }

  KDL::Chain chain_;
  std::mt19937 rng_;
};

TEST_P(PayloadDynamics, InverseDynamicsEqualsKdlOnTheAugmentedChain) {
  Model::ChainIdSolverRnePayload solver(chain_, kGravity);
  for (int trial = 0; trial < 5; ++trial) {
    // The first trial has no payload, so the result must equal that of the bare chain; later
    // trials use random inertias.
    const KDL::RigidBodyInertia payload =
        trial == 0 ? KDL::RigidBodyInertia::Zero() : zfk_test::RandomInertia(rng_);
    const KDL::JntArray q = zfk_test::RandomJoints(Joints(), 3.0, rng_);
    const KDL::JntArray qd = zfk_test::RandomJoints(Joints(), 2.0, rng_);
    const KDL::JntArray qdd = zfk_test::RandomJoints(Joints(), 5.0, rng_);

    const KDL::Chain augmented = zfk_test::WithPayload(chain_, payload);
    KDL::ChainIdSolver_RNE reference(augmented, kGravity);
    KDL::JntArray expected(Joints());
    // KDL wants one external wrench per segment of the chain it was built on. They are all zero,
    // so the payload acts through the augmented chain alone.
    reference.CartToJnt(q, qd, qdd, KDL::Wrenches(augmented.getNrOfSegments()), expected);

    KDL::JntArray torques(Joints());
    ASSERT_EQ(solver.CartToJnt(q, qd, qdd, payload, torques), 0);
    EXPECT_EQ(solver.getError(), 0);
    for (unsigned j = 0; j < Joints(); ++j) {
      EXPECT_NEAR(torques(j), expected(j), 1e-10) << "trial " << trial << " joint " << j;
    }
  }
}

TEST_P(PayloadDynamics, InverseDynamicsRefusesWrongSizes) {
  Model::ChainIdSolverRnePayload solver(chain_, kGravity);
  const KDL::JntArray right(Joints());
  const KDL::JntArray wrong(Joints() - 1);
  const KDL::RigidBodyInertia payload = zfk_test::RandomInertia(rng_);
  KDL::JntArray torques(Joints());
  // Each joint gets a different value, so swapped rows would be noticed as well as overwritten
  // ones.
  for (unsigned j = 0; j < Joints(); ++j) torques(j) = 42.0 + j;
  const KDL::JntArray before = torques;

  EXPECT_EQ(solver.CartToJnt(wrong, right, right, payload, torques), -1);
  EXPECT_EQ(solver.CartToJnt(right, wrong, right, payload, torques), -1);
  EXPECT_EQ(solver.CartToJnt(right, right, wrong, payload, torques), -1);
  // The code of the last call is kept in the solver and can be read after the call returns.
  EXPECT_EQ(solver.getError(), -1);
  EXPECT_EQ(torques, before);
  KDL::JntArray short_torques(Joints() - 1);
  EXPECT_EQ(solver.CartToJnt(right, right, right, payload, short_torques), -1);

  // The orocos-kdl overload stays reachable.
  KDL::JntArray kdl_torques(Joints());
  // In C++ a CartToJnt declared in a derived class hides inherited ones of the same name unless
  // they are brought back in. This call, which takes one wrench per segment in place of a payload,
  // would stop compiling if that were lost.
  EXPECT_EQ(
      solver.CartToJnt(right, right, right, KDL::Wrenches(chain_.getNrOfSegments()), kdl_torques),
      0);
}

TEST_P(PayloadDynamics, MassMatrixEqualsKdlOnTheAugmentedChain) {
  Model::ChainDynParamPayload solver(chain_, kGravity);
  for (int trial = 0; trial < 3; ++trial) {
    const KDL::RigidBodyInertia payload =
        trial == 0 ? KDL::RigidBodyInertia::Zero() : zfk_test::RandomInertia(rng_);
    const KDL::JntArray q = zfk_test::RandomJoints(Joints(), 3.0, rng_);
    const KDL::Chain augmented = zfk_test::WithPayload(chain_, payload);
    KDL::ChainDynParam reference(augmented, kGravity);
    KDL::JntSpaceInertiaMatrix expected(Joints());
    reference.JntToMass(q, expected);

    KDL::JntSpaceInertiaMatrix mass(Joints());
    ASSERT_EQ(solver.JntToMass(q, payload, mass), 0);
    EXPECT_TRUE(mass.data.isApprox(expected.data, 1e-12)) << mass.data << "\n\n" << expected.data;
    // A tolerance of 0 demands exact symmetry, so both triangles must hold identical values and
    // not merely close ones.
    EXPECT_TRUE(mass.data.isApprox(mass.data.transpose(), 0.0));
    // The Cholesky factorisation succeeds only for a positive definite matrix, as a mass matrix
    // must be. It reads one triangle only, so it relies on the symmetry check before it.
    EXPECT_EQ(Eigen::LLT<Eigen::MatrixXd>(mass.data).info(), Eigen::Success);
  }
}

TEST_P(PayloadDynamics, MassMatrixRefusesWrongSizes) {
  Model::ChainDynParamPayload solver(chain_, kGravity);
  const KDL::RigidBodyInertia payload = zfk_test::RandomInertia(rng_);
  KDL::JntSpaceInertiaMatrix mass(Joints());
  mass.data.setConstant(3.0);
  // One joint too many is refused, and below a matrix one row too small, so sizes have to match
  // exactly in these cases.
  EXPECT_EQ(solver.JntToMass(KDL::JntArray(Joints() + 1), payload, mass), -1);
  EXPECT_TRUE((mass.data.array() == 3.0).all());
  KDL::JntSpaceInertiaMatrix small(Joints() - 1);
  EXPECT_EQ(solver.JntToMass(KDL::JntArray(Joints()), payload, small), -1);
}

// The names become 6Joints, 7Joints and 6JointsFixedTool. gtest needs them to be unique, so a new
// case that differs in neither field would clash.
INSTANTIATE_TEST_SUITE_P(Chains, PayloadDynamics,
                         testing::Values(ChainCase{6, false}, ChainCase{7, false},
                                         ChainCase{6, true}),
                         [](const testing::TestParamInfo<ChainCase>& info) {
                           return std::to_string(info.param.joints) + "Joints" +
                                  (info.param.fixed_tool ? "FixedTool" : "");
                         });

// With no joints there is nothing to compute, and both solvers return 0 rather than a size error,
// even with a payload of mass 1. The same empty array can serve as input and output because it has
// no rows.
TEST(PayloadDynamics, EmptyChainLeavesOutputsAlone) {
  const KDL::Chain empty;
  Model::ChainIdSolverRnePayload rne(empty, kGravity);
  Model::ChainDynParamPayload dyn(empty, kGravity);
  KDL::JntArray none;
  KDL::JntSpaceInertiaMatrix mass;
  EXPECT_EQ(rne.CartToJnt(none, none, none, KDL::RigidBodyInertia(1.0), none), 0);
  EXPECT_EQ(dyn.JntToMass(none, KDL::RigidBodyInertia(1.0), mass), 0);
}

}  // namespace
