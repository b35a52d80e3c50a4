// The closed-form regressors against orocos-kdl's inverse dynamics, by identification: on a chain
// with random physical link inertias, least squares over the regressor must reproduce the
// recursive torques, predict fresh motions, and with a flange payload folded in by the payload
// lists predict the payload torques. The payload-coefficient formulas must reproduce the arms'
// tables.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include <Eigen/Dense>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include "fixture_chains.h"
#include "linear_dynamics_arms.h"
#include "load_coefficients.h"
#include "modelling/dynamics/chainidsolver_rne_payload.h"
#include "modelling/dynamics/linear_inverse_dynamic_solver.h"
#include "modelling/robot_model.h"

namespace {

using Model::LinearInverseDynamicSolver;
using Model::MechUnitType;
using Set = LinearInverseDynamicSolver::ParamSet;
using zfk_test::LinearDynamicsArm;

// Gives 1200 equations for six joints and 1400 for seven, far more than the number of parameters,
// so the fit is well overdetermined.
constexpr int kSamples = 200;
constexpr double kMaxLoad = 20.0;

struct Motion {
  KDL::JntArray q, qd, qdd;
};

// Takes the generator by reference, so successive calls give new motions while a fixed seed keeps
// the whole sequence repeatable.
Motion RandomMotion(unsigned joints, std::mt19937& rng) {
  return {zfk_test::RandomJoints(joints, KDL::PI, rng), zfk_test::RandomJoints(joints, 2.0, rng),
          zfk_test::RandomJoints(joints, 4.0, rng)};
}

// Expands the friction-free parameters with a default friction entry per joint. Results are
// compared with references that have no friction, so these entries must not contribute any torque.
std::unique_ptr<LinearInverseDynamicSolver> SolverFor(const LinearDynamicsArm& arm,
                                                      const std::vector<double>& nf) {
  const unsigned n = arm.chain.getNrOfJoints();
  const std::vector<double> wf =
      zfk_test::WithFriction(nf, arm.first_block, std::vector<zfk_test::JointFriction>(n));
  return std::make_unique<LinearInverseDynamicSolver>(n, wf, nf, arm.dh,
                                                      zfk_test::LoadCoefficients(arm.type, arm.dh),
                                                      kMaxLoad, arm.gravity, arm.type);
}

// The inertial columns of the with-friction regressor at a motion.
Eigen::MatrixXd RegressorAt(LinearInverseDynamicSolver& solver, const LinearDynamicsArm& arm,
                            const Motion& m) {
  // Has to run before the regressor is read, since the solver keeps the result in its own storage.
  solver.ComputeRegressor(arm.type, Set::kWithFriction, m.q, m.qd, m.qdd);
  const int n = static_cast<int>(m.q.rows());
  const int columns = solver.ParamCount(Set::kWithFriction);
  // Stored row by row, one row per joint, so entry (row, col) sits at row * columns + col.
  const std::vector<double>& y = solver.Regressor(Set::kWithFriction);
  Eigen::MatrixXd inertial(n, columns - 3 * n);
  for (int row = 0; row < n; ++row) {
    // Restarts for each row and counts the kept columns, closing the gaps that the dropped
    // friction columns leave.
    int k = 0;
    for (int col = 0; col < columns; ++col) {
      // Finds the joint block a column belongs to. With first_block 1, column 34 is in block 4,
      // which starts at 4 + 30 = 34 and is kept; column 41 is seven further on, past the inertial
      // part, and is dropped.
      const int block = col < static_cast<int>(arm.first_block) + 3
                            ? 0
                            : 1 + (col - static_cast<int>(arm.first_block) - 3) / 10;
      const int start = block == 0 ? 0 : static_cast<int>(arm.first_block) + 3 + 10 * (block - 1);
      const int size = block == 0 ? static_cast<int>(arm.first_block) : 7;
      if (col - start < size) inertial(row, k++) = y[row * columns + col];
    }
  }
  return inertial;
}

// The independent reference: recursive Newton-Euler on the bare chain. KDL expects one external
// wrench per segment, hence the list of zeros.
Eigen::VectorXd KdlTorque(const LinearDynamicsArm& arm, const Motion& m) {
  KDL::ChainIdSolver_RNE rne(arm.chain, arm.gravity);
  KDL::JntArray tau(m.q.rows());
  KDL::Wrenches external(arm.chain.getNrOfSegments(), KDL::Wrench::Zero());
  rne.CartToJnt(m.q, m.qd, m.qdd, external, tau);
  return tau.data;
}

struct Identification {
  Eigen::VectorXd params;
  double relative_residual;
  long rank;
  long columns;
};

// Stacks the regressor and the reference torque of many random motions into one linear system and
// solves it for the parameters. The seed is fixed, so repeated calls for an arm give the same
// result.
Identification Identify(const LinearDynamicsArm& arm) {
  const unsigned n = arm.chain.getNrOfJoints();
  // The zeros serve to build a solver at all. What is taken from it is the column count and the
  // regressor, not a torque.
  auto probe = SolverFor(arm, std::vector<double>(64, 0.0));
  const long columns = probe->ParamCount(Set::kWithFriction) - 3 * n;
  Eigen::MatrixXd a(kSamples * n, columns);
  Eigen::VectorXd b(kSamples * n);
  std::mt19937 rng(11);
  for (int s = 0; s < kSamples; ++s) {
    const Motion m = RandomMotion(n, rng);
    a.middleRows(s * n, n) = RegressorAt(*probe, arm, m);
    b.segment(s * n, n) = KdlTorque(arm, m);
  }
  // Column pivoting lets the decomposition reveal the rank as well as solve the least squares
  // problem.
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
  // Has to be set before rank() is asked: pivots smaller than 1e-10 times the largest one count as
  // zero.
  qr.setThreshold(1e-10);
  const Eigen::VectorXd p = qr.solve(b);
  return {p, (a * p - b).norm() / b.norm(), qr.rank(), columns};
}

class Regressor : public testing::TestWithParam<MechUnitType> {
 protected:
  LinearDynamicsArm arm_ = zfk_test::MakeLinearDynamicsArm(GetParam());
};

TEST_P(Regressor, IdentifiesTheRecursiveDynamicsWithFullRank) {
  const Identification id = Identify(arm_);
  // Full rank means that no column depends on the others, so the fitted parameters are unique. A
  // redundant column would still allow a small residual, which is why both are checked.
  EXPECT_EQ(id.rank, id.columns);
  EXPECT_LT(id.relative_residual, 1e-9);

  // The identified parameters predict motions they were not fitted on.
  auto solver =
      SolverFor(arm_, std::vector<double>(id.params.data(), id.params.data() + id.columns));
  // A seed other than the one used for fitting, so these motions are new to the parameters.
  std::mt19937 rng(99);
  for (int s = 0; s < 20; ++s) {
    const Motion m = RandomMotion(arm_.chain.getNrOfJoints(), rng);
    const Eigen::VectorXd expected = KdlTorque(arm_, m);
    EXPECT_LT((RegressorAt(*solver, arm_, m) * id.params - expected).norm(),
              1e-8 * expected.norm());
  }
}

// A flange payload: its mass, centre of mass and inertia about the centre of mass.
struct Payload {
  double mass;
  KDL::Vector cog;
  KDL::RotationalInertia about_cog;

  // KDL takes the inertia about the centre of mass here and moves it to the origin itself, so it
  // must not be shifted beforehand.
  KDL::RigidBodyInertia Kdl() const { return KDL::RigidBodyInertia(mass, cog, about_cog); }
};

// Payloads whose inertia about the flange origin has no products unless the type reads them;
// every centre of mass lies off the flange origin.
std::vector<Payload> PayloadsFor(MechUnitType type) {
  const KDL::RotationalInertia diagonal(0.011, 0.017, 0.008, 0.0, 0.0, 0.0);
  // Each centre of mass lies on a single axis, so moving the inertia to the origin creates no
  // products. For 2.5 kg at x = 0.06 it adds 2.5 * 0.0036 = 0.009 to the y and z moments and
  // nothing else.
  std::vector<Payload> payloads = {{2.5, KDL::Vector(0.06, 0.0, 0.0), diagonal},
                                   {1.5, KDL::Vector(0.0, -0.05, 0.0), diagonal},
                                   {3.0, KDL::Vector(0.0, 0.0, 0.09), diagonal}};
  if (type == Model::kGeneral6 || type == Model::kGeneral6WithoutDh) {
    // Off all three axes and with products of its own, for the types that have entries for them.
    payloads.push_back({4.0, KDL::Vector(0.03, -0.04, 0.07),
                        KDL::RotationalInertia(0.02, 0.03, 0.025, 0.004, -0.003, 0.002)});
  }
  return payloads;
}

// The record the solver reads: mass, centre of mass, inertia about the centre of mass.
LoadInertia LoadOf(const Payload& payload) {
  LoadInertia load(payload.mass, payload.cog);
  // The tensor is symmetric, so it makes no difference whether the nine values are read by rows or
  // by columns.
  const Eigen::Map<const Eigen::Matrix3d> m(payload.about_cog.data);
  load.SetInetia(m(0, 0), m(1, 1), m(2, 2), m(0, 1), m(0, 2), m(1, 2));
  return load;
}

// The parameters are identified on the arm without a payload. The solver then learns of the
// payload just through the coefficient list, while the reference gets it as a rigid body, so a
// wrong coefficient or target index shows as a torque error.
TEST_P(Regressor, PayloadFoldedInByTheListsPredictsThePayloadDynamics) {
  const Identification id = Identify(arm_);
  auto solver =
      SolverFor(arm_, std::vector<double>(id.params.data(), id.params.data() + id.columns));
  const unsigned n = arm_.chain.getNrOfJoints();
  Model::ChainIdSolverRnePayload rne(arm_.chain, arm_.gravity);
  std::mt19937 rng(5);
  for (const Payload& payload : PayloadsFor(arm_.type)) {
    for (int s = 0; s < 10; ++s) {
      const Motion m = RandomMotion(n, rng);
      KDL::JntArray expected(n);
      ASSERT_EQ(rne.CartToJnt(m.q, m.qd, m.qdd, payload.Kdl(), expected), 0);
      KDL::JntArray total(n);
      ASSERT_EQ(solver->GetTorqueWithFriction(LoadOf(payload), m.q, m.qd, m.qdd, total), 0);
      EXPECT_LT((total.data - expected.data).norm(), 1e-8 * expected.data.norm())
          << "payload " << payload.mass << " kg";
    }
  }
}

TEST_P(Regressor, FrictionColumnsHoldOnlyTheirJointsVelocitySignAndOne) {
  auto solver = SolverFor(arm_, std::vector<double>(64, 0.0));
  const unsigned n = arm_.chain.getNrOfJoints();
  std::mt19937 rng(3);
  Motion m = RandomMotion(n, rng);
  // Adds the case of a joint at rest, where both the velocity and the sign column must be zero
  // while the offset column stays 1.
  m.qd(1) = 0.0;
  solver->ComputeRegressor(arm_.type, Set::kWithFriction, m.q, m.qd, m.qdd);
  // A copy, so computing the friction-free set next cannot alter it.
  const std::vector<double> wf = solver->Regressor(Set::kWithFriction);
  // The inertial columns are those of the friction-free regressor, where the type has one.
  const bool friction_free = solver->ParamCount(Set::kNoFriction) > 0;
  // Same motion as before, since the inertial columns are compared exactly.
  if (friction_free) solver->ComputeRegressor(arm_.type, Set::kNoFriction, m.q, m.qd, m.qdd);
  const std::vector<double>& nf = solver->Regressor(Set::kNoFriction);
  const int nf_columns = solver->ParamCount(Set::kNoFriction);
  const int columns = solver->ParamCount(Set::kWithFriction);
  for (unsigned row = 0; row < n; ++row) {
    int inertial_column = 0;
    for (unsigned j = 0; j < n; ++j) {
      const int block = j == 0 ? arm_.first_block : 7;
      // Where the columns of joint j begin. With first_block 3, joint 2 starts at 3 + 20 - 7 = 16,
      // after 6 columns for the first joint and 10 for the second.
      const int start = j == 0 ? 0 : static_cast<int>(arm_.first_block + 10 * j - 7);
      for (int k = 0; k < block; ++k) {
        // Advances over inertial columns across all joints, which makes it the matching column in
        // the friction-free regressor. It moves on even where the type has none and the comparison
        // is skipped.
        const int column = inertial_column++;
        if (friction_free) {
          EXPECT_EQ(wf[row * columns + start + k], nf[row * nf_columns + column]);
        }
      }
      // Points at the three columns behind the inertial ones, in the order velocity, sign and one.
      const double* friction = &wf[row * columns + start + block];
      const double sign = m.qd(j) > 0 ? 1.0 : (m.qd(j) < 0 ? -1.0 : 0.0);
      EXPECT_EQ(friction[0], row == j ? m.qd(j) : 0.0);
      EXPECT_EQ(friction[1], row == j ? sign : 0.0);
      EXPECT_EQ(friction[2], row == j ? 1.0 : 0.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, Regressor,
                         testing::Values(Model::kSphericalWrist6, Model::kOffsetWrist6,
                                         Model::kCollaborative6, Model::kGeneral6,
                                         Model::kArmAngle7, Model::kGeneral6WithoutDh),
                         [](const auto& info) { return std::to_string(info.param); });

// A robot model built from the arm's dimensions alone, with the identified parameters plus
// friction and the type's payload table, against orocos-kdl's payload dynamics on the same
// model: the model's own DH lengths must be the ones its type's regressor reads.
struct ModelCase {
  MechUnitType type;
  std::vector<double> coefficients;  // empty: from the derivation at the fixture's lengths
  Payload payload;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in its
// messages, so it has to stay in the namespace of ModelCase.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << "type " << c.type; }

class ArmModel : public testing::TestWithParam<ModelCase> {};

TEST_P(ArmModel, AgreesWithTheRecursiveDynamicsOfTheSameModel) {
  const ModelCase& c = GetParam();
  const LinearDynamicsArm arm = zfk_test::MakeLinearDynamicsArm(c.type);
  const Identification id = Identify(arm);
  std::vector<double> nf(id.params.data(), id.params.data() + id.columns);
  std::vector<zfk_test::JointFriction> friction;
  // Viscous, Coulomb and offset values that differ per joint: 0.3, 1.2 and 0 for the first, 0.8,
  // 0.7 and 0.25 for the last. The bound of six, here and below, limits the test to six-axis
  // types.
  for (unsigned j = 0; j < 6; ++j) friction.push_back({0.3 + 0.1 * j, 1.2 - 0.1 * j, 0.05 * j});
  // Must come before the padding that follows: the friction values are woven into the unpadded
  // list, whose length matches the blocks of the type.
  std::vector<double> wf = zfk_test::WithFriction(nf, arm.first_block, friction);
  // Zeros fill both vectors up to 66 and 45 entries; the surplus lies behind the entries the type
  // reads.
  wf.resize(66, 0.0);
  nf.resize(45, 0.0);
  const std::vector<double> coefficients =
      c.coefficients.empty() ? zfk_test::LoadCoefficients(c.type, arm.dh) : c.coefficients;
  std::vector<Model::JointModel> joints(
      6, Model::JointModel("robot_joint", Model::JointKinematicLimits{-3, 3, -3, 3, 0, 0, 0}));
  Model::RobotModel model(arm.rd, arm.gravity, wf, nf, coefficients, kMaxLoad, arm.chain, joints,
                          c.type, true);
  std::mt19937 rng(21);
  for (int s = 0; s < 10; ++s) {
    const Motion m = RandomMotion(6, rng);
    KDL::JntArray expected(6);
    // The reference comes from the model's own recursive solver, which knows the payload but not
    // the friction.
    ASSERT_EQ(model.GetIdSolver()->CartToJnt(m.q, m.qd, m.qdd, c.payload.Kdl(), expected), 0);
    for (unsigned j = 0; j < 6; ++j) {
      const double sign = m.qd(j) > 0 ? 1.0 : -1.0;
      // Adds the friction by hand in the same order as the triples, to match the torque with
      // friction that is compared below.
      expected(j) += friction[j][0] * m.qd(j) + friction[j][1] * sign + friction[j][2];
    }
    KDL::JntArray total(6);
    ASSERT_EQ(
        model.GetLinIdSolver()->GetTorqueWithFriction(LoadOf(c.payload), m.q, m.qd, m.qdd, total),
        0);
    EXPECT_LT((total.data - expected.data).norm(), 1e-8 * expected.data.norm());
  }
}

// The name of each case is its type number alone, so a second case for the same type would clash
// with the first.
INSTANTIATE_TEST_SUITE_P(
    Types, ArmModel,
    testing::Values(
        // The arm of payload table 4 and a payload with products of inertia.
        ModelCase{Model::kGeneral6,
                  {-0.2401, 0.2401, -0.2401, 0.49, 0.1296, 0.1296, 0.36, 0.0196, 0.0196,
                   0.14,    1.0,    0.2,     0.01, 1.0,    0.2,    0.01, 1.0,    0.1,
                   1.0,     -1.0,   1.0,     1.0,  1.0,    1.0,    1.0,  1.0},
                  {4.0, KDL::Vector(0.03, -0.04, 0.07),
                   KDL::RotationalInertia(0.02, 0.03, 0.025, 0.004, -0.003, 0.002)}},
        // The offset-wrist arm, whose regressor reads the flange length and the lateral offset.
        ModelCase{Model::kOffsetWrist6,
                  {},
                  {2.5, KDL::Vector(0.06, 0.0, 0.0),
                   KDL::RotationalInertia(0.011, 0.017, 0.008, 0, 0, 0)}}),
    [](const auto& info) { return std::to_string(info.param.type); });

// The coefficient formulas at the lengths an arm's table encodes give that table.
TEST(LoadCoefficientFormulas, ReproduceTheArmTables) {
  struct Case {
    MechUnitType type;
    std::vector<std::pair<int, double>> dh;  // (DH index, length)
    std::vector<double> table;
  };
  // The entries can be checked by hand against the lengths. In the first case 0.394 squared is
  // 0.155236, 0.366 squared is 0.133956, twice 0.2503 is 0.5006 and 0.2503 squared is 0.06265009.
  const std::vector<Case> cases = {
      {Model::kCollaborative6,
       {{1, 0.394}, {9, 0.366}, {11, 0.2503}},
       {-0.155236, 0.155236,   -0.155236, 0.394,  0.133956,   0.133956, 0.366,  1.0,
        0.5006,    0.06265009, 1.0,       0.5006, 0.06265009, 1.0,      0.2503, 1.0,
        -1.0,      1.0,        1.0,       1.0,    1.0,        1.0,      1.0}},
      {Model::kCollaborative6,
       {{1, 0.4375}, {9, 0.4125}, {11, 0.2755}},
       {-0.19140625, 0.19140625, -0.19140625, 0.4375, 0.17015625, 0.17015625, 0.4125, 1.0,
        0.551,       0.07590025, 1.0,         0.551,  0.07590025, 1.0,        0.2755, 1.0,
        -1.0,        1.0,        1.0,         1.0,    1.0,        1.0,        1.0}},
      {Model::kGeneral6,
       {{1, 0.49}, {9, 0.36}, {10, 0.14}, {11, 0.10}},
       {-0.2401, 0.2401, -0.2401, 0.49, 0.1296, 0.1296, 0.36, 0.0196, 0.0196, 0.14, 1.0, 0.2, 0.01,
        1.0,     0.2,    0.01,    1.0,  0.1,    1.0,    -1.0, 1.0,    1.0,    1.0,  1.0, 1.0, 1.0}},
      {Model::kGeneral6,
       {{1, 0.76}, {9, 0.54}, {10, 0.14}, {11, 0.10}},
       {-0.5776, 0.5776, -0.5776, 0.76, 0.2916, 0.2916, 0.54, 0.0196, 0.0196, 0.14, 1.0, 0.2, 0.01,
        1.0,     0.2,    0.01,    1.0,  0.1,    1.0,    -1.0, 1.0,    1.0,    1.0,  1.0, 1.0, 1.0}},
      {Model::kArmAngle7,
       {{9, 0.4}, {11, 0.4}, {13, 0.2}},
       {0.16, 0.16, 0.4, 0.16, 0.16, 0.4, 1.0, 0.4, 0.04, 1.0, 0.4,
        0.04, 1.0,  0.2, 1.0,  -1.0, 1.0, 1.0, 1.0, 1.0,  1.0, 1.0}},
  };
  for (const Case& c : cases) {
    // Long enough for the highest index in the cases, 13. Lengths not listed for an arm count as
    // zero.
    std::vector<double> dh(14, 0.0);
    for (const auto& [index, length] : c.dh) dh[index] = length;
    const std::vector<double> formulas = zfk_test::LoadCoefficients(c.type, dh);
    // Stops before the loop if the sizes differ, since the loop indexes both vectors up to the
    // size of the table.
    ASSERT_EQ(formulas.size(), c.table.size()) << "type " << c.type;
    for (std::size_t k = 0; k < c.table.size(); ++k) {
      EXPECT_NEAR(formulas[k], c.table[k], 1e-12) << "type " << c.type << " C_" << k;
    }
  }
}

}  // namespace
