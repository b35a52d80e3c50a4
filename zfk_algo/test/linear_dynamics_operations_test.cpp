// The torque operations: their parts and identities, the checks before them, the types that
// offer each, and the solver inside a robot model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "fixture_chains.h"
#include "g3log_capture.h"
#include "linear_dynamics_arms.h"
#include "load_coefficients.h"
#include "modelling/dynamics/linear_inverse_dynamic_solver.h"

namespace {

using Model::LinearInverseDynamicSolver;
using Model::MechUnitType;

// The refusal tests lean on this limit: a mass of 13 has to exceed it, and one logged line is
// compared with the text "m_max_load_mass = 12". Changing the value means changing those
// expectations too.
constexpr double kMaxLoad = 12.0;

// Random parameters: the operations are exact algebra over any vector.
std::vector<double> RandomParams(std::size_t size, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(size);
  for (double& x : v) x = u(rng);
  return v;
}

// Seeding the generator with the type makes repeated calls for the same type and sizes give equal
// parameters within one build. The tests compare results of the solver with one another, not with
// fixed torques, so the values themselves carry no meaning. The default lengths may exceed what a
// type needs: the collaborative arm gets by with 54 and 36.
std::unique_ptr<LinearInverseDynamicSolver> SolverOf(MechUnitType type, std::size_t wf = 66,
                                                     std::size_t nf = 45) {
  const zfk_test::LinearDynamicsArm arm = zfk_test::MakeLinearDynamicsArm(type);
  std::mt19937 rng(type);
  return std::make_unique<LinearInverseDynamicSolver>(
      arm.chain.getNrOfJoints(), RandomParams(wf, rng), RandomParams(nf, rng), arm.dh,
      zfk_test::LoadCoefficients(type, arm.dh), kMaxLoad, arm.gravity, type);
}

LoadInertia Load(double mass) {
  LoadInertia load(mass, KDL::Vector(0.01, 0.02, 0.05));
  // With a NaN mass the inertia stays as the constructor left it, so such a record differs from
  // the others in more than its mass.
  if (!std::isnan(mass)) load.SetInetia(0.01, 0.012, 0.009, 0.0, 0.0, 0.0);
  return load;
}

struct Motion {
  KDL::JntArray q, qd, qdd;
};

// The braced list is evaluated left to right, so the three arrays are drawn from one generator in
// a fixed order. The same joint count and seed therefore give the same motion again, which lets a
// test restore a motion it has altered.
Motion MotionOf(unsigned n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  return {zfk_test::RandomJoints(n, KDL::PI, rng), zfk_test::RandomJoints(n, 2.0, rng),
          zfk_test::RandomJoints(n, 4.0, rng)};
}

// The Euclidean norm over all joints, in absolute terms. Both arrays need the same number of rows,
// as Eigen's subtraction requires.
double Gap(const KDL::JntArray& a, const KDL::JntArray& b) { return (a.data - b.data).norm(); }

// Instantiated for the types that offer the component operations. The two wrist types answer those
// with -1, so the first assertion of most tests here would stop them.
class Decomposition : public testing::TestWithParam<MechUnitType> {
 protected:
  std::unique_ptr<LinearInverseDynamicSolver> solver_ = SolverOf(GetParam());
  // Has to match the joint count of the fixture arm, because the solver refuses inputs that are
  // one row short.
  unsigned n_ = GetParam() == Model::kArmAngle7 ? 7 : 6;
};

// Reaches the same torque by separate routes: the sum of the parts, the direct call, and the
// constraint terms completed with the inertial part. The friction-free pair of operations is then
// held to the same rule.
TEST_P(Decomposition, PartsAddUpToTheTotal) {
  const Motion m = MotionOf(n_);
  KDL::JntArray total(n_), inertial(n_), coriolis(n_), friction(n_), gravity(n_);
  ASSERT_EQ(solver_->GetTorqueComponentsWithFriction(Load(2.0), m.q, m.qd, m.qdd, total, inertial,
                                                     coriolis, friction, gravity),
            0);
  KDL::JntArray sum(n_);
  sum.data = inertial.data + coriolis.data + friction.data + gravity.data;
  EXPECT_LT(Gap(sum, total), 1e-12);
  KDL::JntArray with_friction(n_);
  ASSERT_EQ(solver_->GetTorqueWithFriction(Load(2.0), m.q, m.qd, m.qdd, with_friction), 0);
  EXPECT_LT(Gap(with_friction, total), 1e-12);

  // The dynamic constraints give the same torque at this acceleration.
  KDL::JntArray c_coriolis(n_), c_gravity(n_), coulomb(n_), viscous(n_), offset(n_);
  // The constraint outputs have no inertial term, so the one from the component call above is
  // added when the torque is rebuilt below.
  ASSERT_EQ(solver_->GetDynamicConstrainsWithFriction(Load(2.0), m.q, m.qd, m.qdd, c_coriolis,
                                                      c_gravity, coulomb, viscous, offset),
            0);
  for (unsigned j = 0; j < n_; ++j) {
    // The constraints return the Coulomb value without its direction, so the caller has to apply
    // the sign of the velocity. Speeds within 1e-10 of zero count as rest. With qd = -0.5 the sign
    // is -1 and the Coulomb value is subtracted; with qd = 1e-11 it drops out.
    const double sign = m.qd(j) > 1e-10 ? 1.0 : (m.qd(j) < -1e-10 ? -1.0 : 0.0);
    EXPECT_NEAR(
        inertial(j) + c_coriolis(j) + c_gravity(j) + viscous(j) + offset(j) + coulomb(j) * sign,
        total(j), 1e-12);
  }

  KDL::JntArray nf_total(n_), nf_inertial(n_), nf_coriolis(n_), nf_gravity(n_);
  ASSERT_EQ(solver_->GetTorqueComponentsNoFriction(Load(2.0), m.q, m.qd, m.qdd, nf_total,
                                                   nf_inertial, nf_coriolis, nf_gravity),
            0);
  // Reuses the sum array: the assignment overwrites the with-friction sum from before.
  sum.data = nf_inertial.data + nf_coriolis.data + nf_gravity.data;
  EXPECT_LT(Gap(sum, nf_total), 1e-12);
  KDL::JntArray rigid(n_);
  ASSERT_EQ(solver_->GetRigidBodyTorque(Load(2.0), m.q, m.qd, m.qdd, rigid), 0);
  EXPECT_LT(Gap(rigid, nf_total), 1e-12);
}

// Two limiting motions in turn: first all joints at rest or nearly so, where the
// velocity-dependent parts should vanish, then zero acceleration, where the inertial part should.
TEST_P(Decomposition, RestAndZeroAccelerationEmptyTheirParts) {
  Motion m = MotionOf(n_);
  m.qd.data.setZero();
  // Ten times smaller than the 1e-10 dead band, yet not exactly zero, so it tells apart code that
  // uses the dead band from code that tests the bare sign.
  m.qd(1) = 1e-11;  // counts as zero
  KDL::JntArray total(n_), inertial(n_), coriolis(n_), friction(n_), gravity(n_);
  ASSERT_EQ(solver_->GetTorqueComponentsWithFriction(Load(1.0), m.q, m.qd, m.qdd, total, inertial,
                                                     coriolis, friction, gravity),
            0);
  KDL::JntArray grav(n_), coulomb_offset(n_), viscous(n_);
  ASSERT_EQ(
      solver_->GetGravityAndFrictionTorque(Load(1.0), m.q, m.qd, grav, coulomb_offset, viscous), 0);
  KDL::JntArray c_coriolis(n_), c_gravity(n_), coulomb(n_), c_viscous(n_), offset(n_);
  ASSERT_EQ(solver_->GetDynamicConstrainsWithFriction(Load(1.0), m.q, m.qd, m.qdd, c_coriolis,
                                                      c_gravity, coulomb, c_viscous, offset),
            0);
  // Only the collaborative arm's regressor signs its Coulomb column like the friction values;
  // the others count 1e-11 as moving, and the Coulomb coefficient shows in the Coriolis part.
  const bool leaks = GetParam() != Model::kCollaborative6;
  for (unsigned j = 0; j < n_; ++j) {
    // At rest the signed Coulomb share is zero, leaving offset plus viscous torque. The viscous
    // term stays in the sum because joint 1 still has its 1e-11 velocity.
    EXPECT_NEAR(friction(j), offset(j) + c_viscous(j), 1e-15);
    // This output combines signed Coulomb friction and offset. With the sign at zero it must equal
    // the offset exactly, so no tolerance is given.
    EXPECT_EQ(coulomb_offset(j), offset(j));
    // The tolerance of 1e-9 leaves room for the small terms that a velocity of 1e-11 still
    // produces, while a Coulomb coefficient of ordinary size remains clearly visible.
    EXPECT_NEAR(coriolis(j), leaks && j == 1 ? coulomb(j) : 0.0, 1e-9);
  }
  EXPECT_LT(Gap(grav, gravity), 1e-12);

  // The default seed brings back the full motion with its velocities, so that this time the
  // acceleration alone is zero.
  m = MotionOf(n_);
  m.qdd.data.setZero();
  ASSERT_EQ(solver_->GetTorqueComponentsWithFriction(Load(1.0), m.q, m.qd, m.qdd, total, inertial,
                                                     coriolis, friction, gravity),
            0);
  EXPECT_LT(inertial.data.norm(), 1e-9);
}

// Both ends of the range belong to it: 0 and 12 are accepted, -0.001 and 12.000000001 are not. NaN
// is listed because it compares false with every bound, so a check written as "below zero or above
// the limit" would let it pass.
TEST_P(Decomposition, PayloadMassOutsideItsRangeIsRefused) {
  const Motion m = MotionOf(n_);
  struct Case {
    double mass;
    int result;
  };
  const Case cases[] = {{0.0, 0},
                        {kMaxLoad, 0},
                        {-0.001, -1},
                        {kMaxLoad + 1e-9, -1},
                        {std::numeric_limits<double>::quiet_NaN(), -1}};
  for (const Case& c : cases) {
    KDL::JntArray total(n_);
    // A new JntArray holds zeros, so a call that cleared its output before refusing would go
    // unnoticed without a distinctive value here.
    total.data.setConstant(42.0);
    EXPECT_EQ(solver_->GetTorqueWithFriction(Load(c.mass), m.q, m.qd, m.qdd, total), c.result)
        << c.mass;
    if (c.result != 0) {
      EXPECT_EQ(total.data, KDL::JntArray(n_).data.setConstant(42.0));
    }
  }
}

// The suffix of each test name is the numeric value of the type, which keeps the names unique and
// within the characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Types, Decomposition,
                         testing::Values(Model::kArmAngle7, Model::kCollaborative6,
                                         Model::kGeneral6, Model::kGeneral6WithoutDh),
                         [](const auto& info) { return std::to_string(info.param); });

// Each operation with sentinel outputs: 0 where the type offers it, else -1 with the outputs
// untouched.
TEST(TorqueOperations, TypesOfferTheirOperationsOnly) {
  using Call =
      std::function<int(LinearInverseDynamicSolver&, const Motion&, std::vector<KDL::JntArray>&)>;
  // The lambdas in the table below capture this record by reference, so it has to stay alive as
  // long as they are called.
  const LoadInertia load = Load(1.0);
  struct Operation {
    const char* name;
    Call call;
    // Offered by types 1 and 2, 9, 10, 16 and 17.
    std::array<bool, 4> offered;
  };
  // One row per operation, wrapped to a common signature so that a single loop can drive them all.
  // The flags follow the column numbers of the type list further down: 0 for the two wrist types,
  // 1 for the seven-axis arm, 2 for the collaborative arm, 3 for the two general arms.
  const std::vector<Operation> operations = {
      {"components with friction",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetTorqueComponentsWithFriction(load, m.q, m.qd, m.qdd, o[0], o[1], o[2], o[3],
                                                  o[4]);
       },
       {false, true, true, true}},
      {"components without friction",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetTorqueComponentsNoFriction(load, m.q, m.qd, m.qdd, o[0], o[1], o[2], o[3]);
       },
       {false, true, true, true}},
      {"rigid body",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetRigidBodyTorque(load, m.q, m.qd, m.qdd, o[0]);
       },
       {false, true, true, true}},
      {"with friction",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetTorqueWithFriction(load, m.q, m.qd, m.qdd, o[0]);
       },
       {true, true, true, true}},
      {"gravity and friction",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetGravityAndFrictionTorque(load, m.q, m.qd, o[0], o[1], o[2]);
       },
       {false, true, true, true}},
      {"constraints",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetDynamicConstrainsWithFriction(load, m.q, m.qd, m.qdd, o[0], o[1], o[2], o[3],
                                                   o[4]);
       },
       {false, true, true, true}},
      {"six-axis constraints",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetSixAxisDynamicConstrains(load, m.q, m.qd, m.qdd, o[0], o[1], o[2], o[3], o[4]);
       },
       {true, false, true, true}},
      {"six-axis constraints, direct",
       [&](auto& s, const Motion& m, auto& o) {
         // Offered by fewer types than the plain form above: the general arms have that one but
         // refuse this.
         return s.GetSixAxisDynamicConstrainsDirect(load, m.q, m.qd, m.qdd, o[0], o[1], o[2], o[3],
                                                    o[4]);
       },
       {true, false, true, false}},
      {"joint torque",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetJointTorque(load, m.q, m.qd, m.qdd, o[0]);
       },
       {true, true, true, true}},
      {"six-axis components",
       [&](auto& s, const Motion& m, auto& o) {
         // The call with the most outputs. It uses all six arrays the loop provides, so an
         // operation with more would need a longer vector there.
         return s.GetSixAxisTorqueComponents(load, m.q, m.qd, m.qdd, o[0], o[1], o[2], o[3], o[4],
                                             o[5]);
       },
       {true, false, true, false}},
      {"six-axis velocity torque",
       [&](auto& s, const Motion& m, auto& o) {
         return s.GetSixAxisVelocityTorque(load, m.q, m.qd, o[0], o[1], o[2]);
       },
       {true, false, true, false}},
  };
  struct Type {
    MechUnitType type;
    // Index into the offered flags, or -1 for a type that offers none of the operations.
    int column;
  };
  const Type types[] = {{Model::kSphericalWrist6, 0}, {Model::kOffsetWrist6, 0},
                        {Model::kArmAngle7, 1},       {Model::kCollaborative6, 2},
                        {Model::kGeneral6, 3},        {Model::kGeneral6WithoutDh, 3},
                        {MechUnitType(12), -1}};
  for (const Type& t : types) {
    // The type without a column is built from plain constants instead of a fixture arm. Its
    // parameter vectors have the same lengths as the defaults of SolverOf.
    auto solver = t.column < 0 ? std::make_unique<LinearInverseDynamicSolver>(
                                     6, std::vector<double>(66, 1.0), std::vector<double>(45, 1.0),
                                     std::vector<double>(12, 0.3), std::vector<double>(27, 1.0),
                                     kMaxLoad, KDL::Vector(0, 0, -9.81), t.type)
                               : SolverOf(t.type);
    const unsigned n = t.type == Model::kArmAngle7 ? 7 : 6;
    const Motion m = MotionOf(n);
    for (const Operation& op : operations) {
      SCOPED_TRACE(testing::Message() << "type " << t.type << ", " << op.name);
      // Made anew for each operation, so values written by one call cannot hide that the next one
      // touched its outputs.
      std::vector<KDL::JntArray> outputs(6, KDL::JntArray(n));
      for (auto& o : outputs) o.data.setConstant(42.0);
      // The column is tested before it is used as an index, because -1 would reach outside the
      // array.
      const bool offered = t.column >= 0 && op.offered[t.column];
      EXPECT_EQ(op.call(*solver, m, outputs), offered ? 0 : -1);
      if (!offered) {
        for (const auto& o : outputs) EXPECT_EQ(o.data, KDL::JntArray(n).data.setConstant(42.0));
      }
      // Short inputs are refused by every operation.
      Motion short_motion = m;
      // Shortening the positions alone is enough; velocities and accelerations keep their full
      // length. The outputs may already hold results from the first call, so after this one just
      // the return code is checked.
      short_motion.q.resize(n - 1);
      EXPECT_EQ(op.call(*solver, short_motion, outputs), -1);
    }
  }
}

// Types 1 and 2 carry a built-in gravity of 9.81 m/s² along +z or -z, by the sign of the
// solver's z component beyond 1e-10.
TEST(TorqueOperations, BuiltInGravityFollowsTheSignOfZ) {
  const zfk_test::LinearDynamicsArm arm = zfk_test::MakeLinearDynamicsArm(Model::kSphericalWrist6);
  // Builds a new solver per call and varies nothing but the z component: the x and y parts, the
  // parameters and the motion are the same each time. Any difference between two results therefore
  // comes from z.
  const auto regressor = [&](double gz) {
    LinearInverseDynamicSolver solver(6, std::vector<double>(54, 1.0), {}, arm.dh,
                                      std::vector<double>(20, 1.0), kMaxLoad,
                                      KDL::Vector(0.3, -0.2, gz), Model::kSphericalWrist6);
    const Motion m = MotionOf(6);
    solver.ComputeRegressor(Model::kSphericalWrist6,
                            LinearInverseDynamicSolver::ParamSet::kWithFriction, m.q, m.qd, m.qdd);
    // The lambda has no declared return type, so it returns the vector by value and the result
    // outlives the local solver.
    return solver.Regressor(LinearInverseDynamicSolver::ParamSet::kWithFriction);
  };
  const auto down = regressor(-9.81);
  const auto up = regressor(9.81);
  // Without this check the equalities below would also hold for a regressor that ignored gravity
  // altogether.
  EXPECT_NE(down, up);
  // The threshold itself is not beyond the threshold: exactly 1e-10 falls on the same side as
  // negative values, and 2e-10 is the first sample on the other.
  EXPECT_EQ(regressor(1e-10), down);
  // Compared exactly, which shows that the size of z has no influence: -3.0 gives the same entries
  // as -9.81.
  EXPECT_EQ(regressor(-3.0), down);
  EXPECT_EQ(regressor(2e-10), up);
  EXPECT_EQ(regressor(1.0), up);
}

// Longer is refused as well as shorter here. For this type the joint torque is the complete torque
// with friction, which the exact comparison at the end confirms.
TEST(TorqueOperations, SphericalWristJointTorqueNeedsAnOutputOfSixRows) {
  // An empty friction-free vector is enough for the operations used here, together with 54
  // parameters with friction.
  auto solver = SolverOf(Model::kSphericalWrist6, 54, 0);
  const Motion m = MotionOf(6);
  KDL::JntArray seven(7);
  seven.data.setConstant(42.0);
  EXPECT_EQ(solver->GetJointTorque(Load(1.0), m.q, m.qd, m.qdd, seven), -1);
  EXPECT_EQ(seven.data, KDL::JntArray(7).data.setConstant(42.0));
  KDL::JntArray six(6), total(6);
  ASSERT_EQ(solver->GetJointTorque(Load(1.0), m.q, m.qd, m.qdd, six), 0);
  ASSERT_EQ(solver->GetTorqueWithFriction(Load(1.0), m.q, m.qd, m.qdd, total), 0);
  EXPECT_EQ(six.data, total.data);
}

// Some six-axis forms subtract a quarter turn from the joint at index 2 before computing. The test
// applies the same shift by hand, calls the plain operations, and expects equal results.
TEST(TorqueOperations, CollaborativeSixAxisFormsShiftJointThree) {
  auto solver = SolverOf(Model::kCollaborative6);
  const Motion m = MotionOf(6);
  Motion shifted = m;
  // A position of 0.3 becomes about -1.271. Velocities and accelerations are unaffected by a
  // constant shift.
  shifted.q(2) -= KDL::PI / 2;
  KDL::JntArray total(6), inertial(6), coriolis(6), friction(6), gravity(6), viscous_offset(6);
  ASSERT_EQ(solver->GetSixAxisTorqueComponents(Load(1.0), m.q, m.qd, m.qdd, total, inertial,
                                               coriolis, friction, gravity, viscous_offset),
            0);
  KDL::JntArray expected(6), e_inertial(6), e_coriolis(6), e_friction(6), e_gravity(6);
  ASSERT_EQ(solver->GetTorqueComponentsWithFriction(Load(1.0), shifted.q, shifted.qd, shifted.qdd,
                                                    expected, e_inertial, e_coriolis, e_friction,
                                                    e_gravity),
            0);
  EXPECT_LT(Gap(total, expected), 1e-12);
  EXPECT_LT(Gap(gravity, e_gravity), 1e-12);

  KDL::JntArray grav_coriolis(6), viscous(6), coulomb_offset(6);
  // This form takes no acceleration and groups its results differently: gravity with Coriolis,
  // viscous alone, and Coulomb with offset. The comparisons add up the plain parts to match that
  // grouping.
  ASSERT_EQ(solver->GetSixAxisVelocityTorque(Load(1.0), m.q, m.qd, grav_coriolis, viscous,
                                             coulomb_offset),
            0);
  KDL::JntArray sum(6);
  sum.data = e_gravity.data + e_coriolis.data;
  EXPECT_LT(Gap(grav_coriolis, sum), 1e-12);
  sum.data = viscous.data + coulomb_offset.data;
  EXPECT_LT(Gap(sum, e_friction), 1e-12);
  KDL::JntArray c_coriolis(6), c_gravity(6), coulomb(6), c_viscous(6), offset(6);
  // Called with the motion already shifted. Only its viscous and offset outputs are used below, to
  // rebuild the combined output that leaves Coulomb friction out.
  ASSERT_EQ(solver->GetSixAxisDynamicConstrains(Load(1.0), shifted.q, shifted.qd, shifted.qdd,
                                                c_coriolis, c_gravity, coulomb, c_viscous, offset),
            0);
  sum.data = c_viscous.data + offset.data;
  EXPECT_LT(Gap(viscous_offset, sum), 1e-12);
}

// For this type the joint torque covers gravity alone, although the call also takes velocities and
// accelerations.
TEST(TorqueOperations, GeneralArmJointTorqueIsTheGravityPart) {
  auto solver = SolverOf(Model::kGeneral6);
  const Motion m = MotionOf(6);
  // Starts with no rows at all, in contrast to the spherical wrist, which insists on an output of
  // six.
  KDL::JntArray torque;  // replaced whole
  ASSERT_EQ(solver->GetJointTorque(Load(1.0), m.q, m.qd, m.qdd, torque), 0);
  KDL::JntArray gravity(6), coulomb_offset(6), viscous(6);
  ASSERT_EQ(
      solver->GetGravityAndFrictionTorque(Load(1.0), m.q, m.qd, gravity, coulomb_offset, viscous),
      0);
  EXPECT_LT(Gap(torque, gravity), 1e-12);
  KDL::JntArray total(6);
  ASSERT_EQ(solver->GetTorqueWithFriction(Load(1.0), m.q, m.qd, m.qdd, total), 0);
  // Makes sure the two quantities really differ for this motion, so that agreement with the
  // gravity part means something.
  EXPECT_GT(Gap(torque, total), 1e-3);
}

TEST(TorqueOperations, OnlyTheLoggedConstraintsTellWhy) {
  // Has to exist before the first refused call. Its list keeps growing through the test, which is
  // why the expected counts go from 1 to 4 and the later lines are read from index 1.
  g3log_test::G3logCapture capture;
  auto seven = SolverOf(Model::kArmAngle7);
  const Motion m = MotionOf(7);
  std::vector<KDL::JntArray> o(5, KDL::JntArray(7));
  // Six positions for a seven-joint solver trigger the length check, which logs a single line.
  EXPECT_EQ(seven->GetDynamicConstrainsWithFriction(Load(1.0), KDL::JntArray(6), m.qd, m.qdd, o[0],
                                                    o[1], o[2], o[3], o[4]),
            -1);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The text says that the data length does not match. It is compared literally.
  EXPECT_EQ(lines[0].text, "数据长度不符合");
  EXPECT_THAT(lines[0].function, testing::HasSubstr("GetDynamicConstrainsWithFrictionPavlin_7"));
  // Compares the end of the path alone, since the leading directories depend on where the tree was
  // built.
  EXPECT_THAT(lines[0].file,
              testing::EndsWith("src/modelling/dynamics/linear_inverse_dynamic_solver.cpp"));

  auto six = SolverOf(Model::kCollaborative6);
  const Motion m6 = MotionOf(6);
  // The mass of 13 against a limit of 12 logs three lines: the condition, the mass and the limit.
  // With the one from before that makes four.
  EXPECT_EQ(six->GetDynamicConstrainsWithFriction(Load(13.0), m6.q, m6.qd, m6.qdd, o[0], o[1], o[2],
                                                  o[3], o[4]),
            -1);
  lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].text, "load_params.m < 0.0 or load_params.m > m_max_load_mass");
  EXPECT_EQ(lines[2].text, "load_params.m = 13");
  EXPECT_EQ(lines[3].text, "m_max_load_mass = 12");
  EXPECT_THAT(lines[3].function, testing::HasSubstr("GetDynamicConstrainsWithFrictionPavlin_6"));

  // The other computations fail silently.
  auto general = SolverOf(Model::kGeneral6);
  EXPECT_EQ(general->GetDynamicConstrainsWithFriction(Load(13.0), m6.q, m6.qd, m6.qdd, o[0], o[1],
                                                      o[2], o[3], o[4]),
            -1);
  EXPECT_EQ(six->GetSixAxisDynamicConstrains(Load(13.0), m6.q, m6.qd, m6.qdd, o[0], o[1], o[2],
                                             o[3], o[4]),
            -1);
  // Still four, so neither the general arm nor the six-axis form added a line for the same
  // excessive mass.
  EXPECT_EQ(capture.Lines().size(), 4u);
}

// For the collaborative arm 54 parameters with friction and 36 without are the shortest accepted
// lengths. They fit together, as three friction values for each of six joints make up the
// difference of 18. Longer vectors work too. Each refusal shortens just the vector that the called
// operation needs, by one entry.
TEST(TorqueOperations, ClientLengthVectorsWorkAndShortOnesAreRefused) {
  const Motion m = MotionOf(6);
  KDL::JntArray total(6);
  EXPECT_EQ(SolverOf(Model::kCollaborative6, 66, 45)
                ->GetTorqueWithFriction(Load(1.0), m.q, m.qd, m.qdd, total),
            0);
  EXPECT_EQ(SolverOf(Model::kCollaborative6, 54, 36)
                ->GetTorqueWithFriction(Load(1.0), m.q, m.qd, m.qdd, total),
            0);
  EXPECT_EQ(SolverOf(Model::kCollaborative6, 53, 45)
                ->GetTorqueWithFriction(Load(1.0), m.q, m.qd, m.qdd, total),
            -1);
  EXPECT_EQ(SolverOf(Model::kCollaborative6, 66, 35)
                ->GetRigidBodyTorque(Load(1.0), m.q, m.qd, m.qdd, total),
            -1);
  // A joint count other than the type's.
  LinearInverseDynamicSolver seven_joints(
      7, std::vector<double>(66, 1.0), std::vector<double>(45, 1.0), std::vector<double>(14, 0.3),
      std::vector<double>(23, 1.0), kMaxLoad, KDL::Vector(0, 0, -9.81), Model::kCollaborative6);
  const Motion m7 = MotionOf(7);
  KDL::JntArray total7(7);
  // The motion and the output all have seven rows, matching the solver's own joint count, so the
  // refusal is about the type, which is a six-joint one.
  EXPECT_EQ(seven_joints.GetTorqueWithFriction(Load(1.0), m7.q, m7.qd, m7.qdd, total7), -1);
  // Outputs too short to write into.
  KDL::JntArray short_output(5);
  EXPECT_EQ(SolverOf(Model::kCollaborative6)
                ->GetTorqueWithFriction(Load(1.0), m.q, m.qd, m.qdd, short_output),
            -1);
}

}  // namespace
