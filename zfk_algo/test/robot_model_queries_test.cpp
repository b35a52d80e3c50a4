// Singularity tests, gravity torques, the tool-point velocity and the small queries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>

#include "fixture_chains.h"
#include "g3log_capture.h"
#include "robot_model_rig.h"
#include "seven_axis_arm.h"

namespace {

using Model::MechUnitType;
using zfk_test::Joints;

// Builds a model whose arm suits the requested type, so that the tests can go through tables of
// types. The singularity tests and small queries are compared with expected values for each row,
// the gravity torques with KDL's own dynamics solvers, and the tool velocity with finite
// differences of the forward kinematics. Models are built anew for each row or test, so no state
// passes between them.
std::unique_ptr<Model::RobotModel> ModelOfType(MechUnitType type) {
  switch (type) {
    case Model::kSphericalWrist6:
      return zfk_test::MakeModel(zfk_test::SphericalWristArm(), type);
    case Model::kScara4:
      return zfk_test::MakeModel(zfk_test::ScaraArm(), type);
    case Model::kCollaborative6:
      return zfk_test::MakeModel(zfk_test::CollaborativeArm(), type);
    // Seven joints need seven joint models and a chain made from the same dimension table, hence
    // the longer overload of MakeModel.
    case Model::kArmAngle7: {
      const auto table = zfk_test::StandardSevenAxisTable();
      return zfk_test::MakeModel(table.dims, zfk_test::SevenAxisChain(table.dims),
                                 zfk_test::SymmetricJoints(7, 2.9, 2.9), type);
    }
    // The remaining types, among them kOffsetWrist6, kLinearFirstAxis and the plain numbers, share
    // the six-joint general arm; their rows differ in the rule that the type selects.
    default:
      return zfk_test::MakeModel(zfk_test::GeneralArm(), type);
  }
}

// The two verdicts are separate, and neither implies the other. IsNearSingularity compares with
// the caller's threshold, IsSingular with bounds of its own: joint 5 at 0.005 is near for a
// threshold of 0.01 but not singular, while joint 3 at 0.0001 with a threshold of 0 is singular
// but not near.
TEST(RobotModelSingularity, RulesOfEachType) {
  const double pi = KDL::PI;
  struct Case {
    MechUnitType type;
    KDL::JntArray q;
    // Reaches IsNearSingularity alone. At 0 or -1 no angle can be smaller in magnitude than the
    // threshold, so a row that is still near owes it to a test which does not use the threshold.
    double angle_eps;
    bool near;
    bool singular;
  };
  // Neighbouring rows enclose the bounds. For kOffsetWrist6 joint 3 is singular at 0.001 and just
  // near at 0.002. Signs matter for some types: kScara4 reacts at π + 0.001 but not at -π, whereas
  // kMechUnit13 does react at -π.
  const std::vector<Case> cases = {
      {Model::kCollaborative6, Joints({0, 0.3, 1.2, 0, 0.005, 0}), 0.01, true, false},
      {Model::kCollaborative6, Joints({0, 0.3, 1.2, 0, 0.5, 0}), 0.01, false, false},
      {Model::kCollaborative6, Joints({0, 0.3, 0.0001, 0, 0.5, 0}), 0.0, false, true},
      // The wrist tests hold whatever the threshold: every link along the base axis.
      {Model::kCollaborative6, Joints({0.4, 0, 0.5, 0, 0.5, 0}), -1.0, false, false},
      {Model::kCollaborative6, Joints({0.4, 0, 0, 0, 0.5, 0}), -1.0, true, true},
      {Model::kOffsetWrist6, Joints({0, 0, 0, 0, 0, 0}), 0.0, false, true},
      {Model::kOffsetWrist6, Joints({0, 0, 0.001, 0, 0.5, 0}), 0.01, true, true},
      {Model::kOffsetWrist6, Joints({0, 0, 0.002, 0, 0.5, 0}), 0.01, true, false},
      {Model::kScara4, Joints({0, -pi, 0, 0}), 0.01, false, false},
      {Model::kScara4, Joints({0, pi + 0.001, 0, 0}), 0.01, true, true},
      {Model::kMechUnit13, Joints({0, -pi, 0, 0, 0, 0}), 0.01, true, true},
      {Model::kLinearFirstAxis, Joints({0, 0, pi + 1e-4, 0, 0, 0}), 0.01, true, true},
      {Model::kLinearFirstAxis, Joints({0, 0, -pi - 1e-4, 0, 0, 0}), 0.01, false, true},
      {Model::kMechUnit14, Joints({0, 1e-4, 0, 0, 0, 0}), 0.01, true, true},
      {Model::kMechUnit15, Joints({0, 0.01, 0, 0, 0, 0}), 0.1, true, false},
      {Model::kSphericalWrist6, Joints({0.2, 0.4, -pi / 2, 0.3, 0.5, 0.1}), 0.01, false, true},
      {Model::kArmAngle7, Joints({0.2, 1e-4, pi / 2, 0.3, 0.4, 0.5, 0.6}), 0.01, true, true},
      {Model::kArmAngle7, Joints({0.2, 0.3, 0.4, 2e-3, 0.4, 0.5, 0.6}), 0.01, true, false},
      {Model::kArmAngle7, Joints({0.2, 0.3, 0.4, 0.5, 0.4, 1e-4, 0.6}), 0.001, false, true},
      {Model::kGeneral6, Joints({0, 0, 0, 0, 0, 0}), 0.01, false, false},
      {MechUnitType(12), Joints({0, 0, 0, 0, 0, 0}), 0.01, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " q " << c.q.data.transpose());
    auto model = ModelOfType(c.type);
    EXPECT_EQ(model->IsNearSingularity(c.q, c.angle_eps), c.near);
    EXPECT_EQ(model->IsSingular(c.q), c.singular);
  }
}

// A joint vector of the wrong size yields true from both tests, so a caller that stops at singular
// positions stops here too, but cannot tell the two reasons apart.
TEST(RobotModelSingularity, WrongSizeCountsAsSingular) {
  auto model = ModelOfType(Model::kCollaborative6);
  EXPECT_TRUE(model->IsSingular(KDL::JntArray(5)));
  EXPECT_TRUE(model->IsNearSingularity(KDL::JntArray(5), 0.01));
}

TEST(RobotModelSingularity, SphericalWristLogsTheOneRuleThatHolds) {
  // Started before the model is built, so the single line expected below also means that
  // construction logged nothing.
  g3log_test::G3logCapture capture;
  auto model = ModelOfType(Model::kSphericalWrist6);
  // Joints 3 and 5 are both zero, but for this arm only joint 5 breaks a rule; joint 3 becomes
  // singular at another angle, near -π/2.
  EXPECT_TRUE(model->IsNearSingularity(Joints({0.2, 0.4, 0.0, 0.3, 0.0, 0.1}), 0.01));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "5轴Singular,q5=0 angle_eps=0.01");
}

// A payload with its centre of mass off every axis of the flange, so that a mixed-up or dropped
// coordinate changes the torques.
LoadInertia Payload() {
  LoadInertia load(2.5, KDL::Vector(0.03, -0.02, 0.08));
  load.SetInetia(0.012, 0.018, 0.009, 0.001, -0.002, 0.0015);
  return load;
}

// Checks both overloads, the vector one without a load and the JntArray one with it. Each is
// compared with a different KDL solver, so the model is not measured against its own arithmetic.
TEST(RobotModelGravity, MatchesOrocosKdlWithAndWithoutPayload) {
  const zfk_test::ArmFixture arm = zfk_test::GeneralArm();
  auto model = zfk_test::MakeModel(arm, Model::kGeneral6);
  // Must equal the gravity that MakeModel hands to the model, or the comparison would fail for a
  // reason outside the code under test.
  const KDL::Vector gravity(0, 0, -9.81);
  // The fixed seed gives the same joint position on every run with the same library, so a failure
  // can be repeated.
  std::mt19937 rng(8);
  const KDL::JntArray q = zfk_test::RandomJoints(6, KDL::PI, rng);

  KDL::ChainDynParam dyn(arm.chain, gravity);
  KDL::JntArray expected(6);
  dyn.JntToGravity(q, expected);
  std::vector<double> as_vector(6);
  // A load of zero mass stands for the bare arm, which is what ChainDynParam computes.
  ASSERT_EQ(model->GetGravityTrq(q, as_vector, LoadInertia(0.0, KDL::Vector::Zero())), 0);
  for (unsigned j = 0; j < 6; ++j) EXPECT_NEAR(as_vector[j], expected(j), 1e-10);

  const LoadInertia load = Payload();
  const auto& i = load.m_inertia;
  // The reference carries the payload as part of the chain itself, while the model receives it as
  // an argument.
  const KDL::Chain loaded = zfk_test::WithPayload(
      arm.chain, KDL::RigidBodyInertia(load.m_mass, load.m_cog,
                                       KDL::RotationalInertia(i[0], i[1], i[2], i[3], i[4], i[5])));
  KDL::ChainIdSolver_RNE rne(loaded, gravity);
  const KDL::JntArray zeros(6);
  // With zero velocities and accelerations the inverse dynamics reduce to the gravity torques, so
  // mass and centre of mass count and the rotational inertia drops out. KDL expects one external
  // wrench for each segment, here all zero.
  rne.CartToJnt(q, zeros, zeros, KDL::Wrenches(loaded.getNrOfSegments()), expected);
  KDL::JntArray torque(6);
  ASSERT_EQ(model->GetGravityTrq(q, torque, load), 0);
  EXPECT_LT((torque.data - expected.data).norm(), 1e-10);
}

// Both overloads compare the output's size with the joint count and refuse one that is too short
// as well as one that is too long. The sevens in short_vector show that nothing is written before
// the refusal.
TEST(RobotModelGravity, SizeMismatchIsRefusedWithItsLine) {
  g3log_test::G3logCapture capture;
  auto model = ModelOfType(Model::kGeneral6);
  std::vector<double> short_vector(5, 7.0);
  EXPECT_EQ(model->GetGravityTrq(KDL::JntArray(6), short_vector, Payload()), -1);
  EXPECT_EQ(short_vector, std::vector<double>(5, 7.0));
  KDL::JntArray wrong(7);
  EXPECT_EQ(model->GetGravityTrq(KDL::JntArray(6), wrong, Payload()), -1);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "GetGravityTrq,ERROR!!! q.rows()=6 grav_ffw.size()=5 m_robot_joints=6");
  EXPECT_EQ(lines[1].text, "GetGravityTrq,ERROR!!! q.rows()=6 grav_ffw.size()=7 m_robot_joints=6");
}

// With the identity as tool the tool point must move exactly as the flange does. With a real tool,
// its offset adds a velocity from the flange's rotation, which the difference quotient checks
// independently.
TEST(RobotModelToolVelocity, IdentityToolIsTheFlangeOtherwiseFiniteDifferences) {
  const zfk_test::ArmFixture arm = zfk_test::GeneralArm();
  auto model = zfk_test::MakeModel(arm, Model::kGeneral6);
  const KDL::JntArray q = Joints({0.3, -0.5, 0.8, 0.2, -0.4, 0.6});
  const KDL::JntArray qdot = Joints({0.5, -0.3, 0.2, 0.7, -0.6, 0.4});
  KDL::FrameVel tcp, flange, seg2;
  ASSERT_EQ(model->JntToToolVel(q, qdot, KDL::Frame::Identity(), tcp, flange, seg2), 0);
  EXPECT_TRUE(KDL::Equal(tcp, flange, 1e-15));

  const KDL::Frame tool(KDL::Rotation::RPY(0.3, -0.2, 0.5), KDL::Vector(0.02, -0.05, 0.12));
  ASSERT_EQ(model->JntToToolVel(q, qdot, tool, tcp, flange, seg2), 0);
  // The error of the central difference falls with the square of h and the rounding error grows as
  // h shrinks, to roughly 1e-10 here. Both stay well below the tolerance of 1e-7.
  const double h = 1e-6;
  KDL::JntArray ahead = q, behind = q;
  for (unsigned j = 0; j < 6; ++j) {
    ahead(j) += h * qdot(j);
    behind(j) -= h * qdot(j);
  }
  const KDL::Frame a = zfk_test::ChainForward(arm.chain, ahead) * tool;
  const KDL::Frame b = zfk_test::ChainForward(arm.chain, behind) * tool;
  // The two frames are 2h apart in time, one step ahead and one behind; the earlier frame comes
  // first, otherwise the twist would change its sign.
  const KDL::Twist numeric = KDL::diff(b, a, 2 * h);
  EXPECT_TRUE(KDL::Equal(tcp.GetTwist(), numeric, 1e-7));
  EXPECT_TRUE(KDL::Equal(tcp.GetFrame(), zfk_test::ChainForward(arm.chain, q) * tool, 1e-12));

  KDL::ChainFkSolverPos_recursive fk(arm.chain);
  KDL::Frame two;
  // The 2 limits the forward kinematics to the first two segments, the frame that seg2 has to
  // match.
  fk.JntToCart(q, two, 2);
  EXPECT_TRUE(KDL::Equal(seg2.GetFrame(), two, 1e-12));
}

// The motion type is 1 for a sliding joint, as joint 3 of the SCARA arm, 2 for a turning one and 0
// for an index beyond the last joint, as 6 on a six-joint arm.
TEST(RobotModelQueries, MotionTypeAndCollaborativeTypes) {
  struct Case {
    MechUnitType type;
    unsigned index;
    int motion;
    bool non_collaborative;
  };
  const Case cases[] = {
      {Model::kLinearFirstAxis, 0, 1, true},
      {Model::kLinearFirstAxis, 1, 2, true},
      {Model::kScara4, 2, 1, true},
      {Model::kScara4, 0, 2, true},
      {Model::kCollaborative6, 5, 2, false},
      {Model::kCollaborative6, 6, 0, false},
      {Model::kArmAngle7, 6, 2, false},
      {Model::kGeneral6, 0, 2, false},
      {Model::kGeneral6WithoutDh, 0, 2, false},
      {Model::kSphericalWrist6, 0, 2, true},
      {MechUnitType(0), 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " index " << c.index);
    auto model = ModelOfType(c.type);
    EXPECT_EQ(model->GetJntMotionType(c.index), c.motion);
    EXPECT_EQ(model->IsNonCollabType(), c.non_collaborative);
  }
}

}  // namespace
