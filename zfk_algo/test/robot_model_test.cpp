// Construction of the robot model: the solvers each type gets, the DH length vector, the forward
// kinematics and the copies the model keeps.
#include <gtest/gtest.h>

#include <random>
#include <typeindex>

#include "fixture_chains.h"
#include "modelling/kinematics/chainiksolverpos_6s.h"
#include "modelling/kinematics/chainiksolverpos_7dof.h"
#include "modelling/kinematics/chainiksolverpos_lma.h"
#include "modelling/kinematics/chainiksolverpos_offset_wrist.h"
#include "modelling/kinematics/chainiksolverpos_pavlin_6.h"
#include "modelling/kinematics/chainiksolverpos_scara.h"
#include "robot_model_rig.h"
#include "seven_axis_arm.h"

namespace {

using Model::MechUnitType;
using zfk_test::ArmFixture;

// Ties a type and an arm to the solver class and the DH lengths that construction must produce,
// and the first test goes through a table of such cases. The later tests look at what the
// constructor derived by its effects: the singularity angles through IsNearSingularity, the chain
// through the forward kinematics, the friction parameters through their two accessors. The last
// one builds a general model with a joint less than its type expects and calls the operations one
// after another.
struct ConstructionCase {
  MechUnitType type;
  ArmFixture arm;
  const std::type_info* solver;  // null: no position IK solver
  // (index, dimension entries) of the non-zero DH entries.
  std::vector<std::pair<unsigned, std::vector<unsigned>>> dh;
};

// The dimensions are set before the chain, which is made from them. The fixture's own joint limits
// are left as they are, since MakeModel builds the joint models from its hard and soft arguments.
ArmFixture SevenAxisFixture() {
  ArmFixture arm;
  arm.dims = zfk_test::StandardSevenAxisTable().dims;
  arm.chain = zfk_test::SevenAxisChain(arm.dims);
  return arm;
}

// Types without a position solver still get the forward, velocity, acceleration and dynamics
// solvers, so only GetIkPosSolver may return null.
TEST(RobotModelConstruction, EachTypeGetsItsSolverAndDhLengths) {
  const ArmFixture general = zfk_test::GeneralArm();
  // A DH entry with several dimension entries is their sum: for kSphericalWrist6 entry 9 is
  // dims[9] + dims[12]. An empty list means that all lengths stay zero, as for kScara4 and
  // kGeneral6WithoutDh, although both have a solver.
  const std::vector<ConstructionCase> cases = {
      {MechUnitType(0), general, nullptr, {}},
      {Model::kSphericalWrist6,
       zfk_test::SphericalWristArm(),
       &typeid(Model::ChainIkSolverPos_6s),
       {{1, {3}}, {2, {8}}, {3, {11}}, {6, {5}}, {9, {9, 12}}, {11, {15}}}},
      {Model::kOffsetWrist6,
       zfk_test::OffsetWristArm(zfk_test::OffsetWrist::kStandard),
       &typeid(Model::ChainIkSolverPos_UR),
       {{1, {8}}, {5, {18}}, {6, {5}}, {9, {11}}, {10, {3, 9, 12}}, {11, {17}}}},
      {MechUnitType(3), general, nullptr, {}},
      {Model::kScara4, zfk_test::ScaraArm(), &typeid(Model::ChainIkSolverPos_ZQ), {}},
      {Model::kArmAngle7,
       SevenAxisFixture(),
       &typeid(Model::ChainIkSolverPos_7dof),
       {{7, {5}}, {9, {8}}, {11, {14}}, {13, {20}}}},
      {Model::kCollaborative6,
       zfk_test::CollaborativeArm(),
       &typeid(Model::ChainIkSolverPos_PAVLIN_6),
       {{1, {8}}, {6, {5}}, {9, {11}}, {11, {17}}}},
      {MechUnitType(12), general, nullptr, {}},
      {Model::kGeneral6,
       general,
       &typeid(Model::ChainIkSolverPos_LMA),
       {{1, {8}}, {6, {5}}, {9, {11}}, {10, {13}}, {11, {17}}}},
      {Model::kGeneral6WithoutDh, general, &typeid(Model::ChainIkSolverPos_LMA), {}},
  };
  for (const ConstructionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    auto model = zfk_test::MakeModel(c.arm, c.type);
    const unsigned n = c.arm.Joints();
    EXPECT_EQ(model->GetJntNum(), n);
    Model::ChainIkSolverPosAnalytical* ik = model->GetIkPosSolver();
    if (c.solver == nullptr) {
      EXPECT_EQ(ik, nullptr);
    } else {
      // Has to stop the test, because typeid on a dereferenced null pointer throws.
      ASSERT_NE(ik, nullptr);
      // typeid of the object gives its dynamic type, so a derived or sibling solver class would
      // not pass.
      EXPECT_EQ(std::type_index(typeid(*ik)), std::type_index(*c.solver));
    }
    EXPECT_NE(model->GetFkPosSolver(), nullptr);
    EXPECT_NE(model->GetFkVelSolver(), nullptr);
    EXPECT_NE(model->GetFkAccSolver(), nullptr);
    EXPECT_NE(model->GetJacSolver(), nullptr);
    EXPECT_NE(model->GetIkVel(), nullptr);
    EXPECT_NE(model->GetIkAcc(), nullptr);
    EXPECT_NE(model->GetIdSolver(), nullptr);
    EXPECT_NE(model->GetDynParamSolver(), nullptr);
    EXPECT_NE(model->GetLinIdSolver(), nullptr);
    EXPECT_NE(model->GetLinIdSolver2(), nullptr);
    // Two objects, not one handed out twice, so the state of one is separate from that of the
    // other.
    EXPECT_NE(model->GetLinIdSolver(), model->GetLinIdSolver2());

    // Two values for each joint, 12 for six joints and 14 for seven. The vectors are compared
    // exactly, without a tolerance, so the sums are formed from the same dimension entries as they
    // stand.
    std::vector<double> dh(2 * n, 0.0);
    for (const auto& [index, dims] : c.dh) {
      for (const unsigned k : dims) dh[index] += c.arm.dims[k];
    }
    EXPECT_EQ(model->GetDhLengths(), dh);
  }
}

// Both sides of the "near zero" length bound of the singularity angles, seen through the type-10
// rule on joint 3 and the type-1 rule (which shifts joint 3 by the other angle).
TEST(RobotModelConstruction, SingularityAnglesFollowTheDimensions) {
  ArmFixture arm = zfk_test::CollaborativeArm();
  // Joint 2 at 0.7 and joint 5 at 0.5 keep the other singularity rules from holding, so the
  // verdict depends on joint 3 alone.
  const KDL::JntArray base = zfk_test::Joints({0.3, 0.7, 0.0, 0.4, 0.5, 0.2});
  struct Case {
    MechUnitType type;
    double rd9, rd11, rd12;
    double singular_q3;  // joint 3 at which the joint-3 rule holds
  };
  // The first row gives π/2 - atan2(0.1, -0.2) = 1.571 - 2.678 = -1.107, the last -atan2(0.6, 0.1)
  // = -1.406. In the third row the plain formula would give an angle of about 1.570; the bound
  // turns it into 0, which moves the singular position of joint 3 by a quarter turn.
  const Case cases[] = {
      // angle_b = atan2(rd11 + rd12, -rd9); π/2 when rd9 is near zero.
      {Model::kCollaborative6, 0.2, 0.1, 0.0, KDL::PI / 2 - std::atan2(0.1, -0.2)},
      {Model::kCollaborative6, -0.0009, 0.1, 0.0, 0.0},
      // angle_a = atan2(rd9 + rd12, rd11); 0 when rd11 is near zero.
      {Model::kSphericalWrist6, 0.25, 0.0005, 0.35, 0.0},
      {Model::kSphericalWrist6, 0.25, 0.1, 0.35, -std::atan2(0.6, 0.1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " rd9 " << c.rd9);
    // The three lengths are set before the model is built, since it takes the dimensions at
    // construction. Each row sets all three, so nothing is left over from the row before.
    arm.dims[9] = c.rd9;
    arm.dims[11] = c.rd11;
    arm.dims[12] = c.rd12;
    auto model = zfk_test::MakeModel(arm, c.type);
    KDL::JntArray q = base;
    // 0.005 lies within the threshold of 0.01 and 0.05 outside it. Together the two checks show
    // that the rule holds around the expected angle and not over a wide range.
    q(2) = c.singular_q3 + 0.005;
    EXPECT_TRUE(model->IsNearSingularity(q, 0.01));
    q(2) = c.singular_q3 + 0.05;
    EXPECT_FALSE(model->IsNearSingularity(q, 0.01));
  }
}

TEST(RobotModel, JntToCartIsTheChainsForwardKinematics) {
  const ArmFixture arm = zfk_test::GeneralArm();
  auto model = zfk_test::MakeModel(arm, Model::kGeneral6);
  std::mt19937 rng(4);
  for (int i = 0; i < 5; ++i) {
    const KDL::JntArray q = zfk_test::RandomJoints(6, KDL::PI, rng);
    KDL::Frame p;
    ASSERT_EQ(model->JntToCart(q, p), 0);
    EXPECT_TRUE(KDL::Equal(p, zfk_test::ChainForward(arm.chain, q), 1e-12));
  }
  const KDL::Frame untouched(KDL::Rotation::RPY(0.1, 0.2, 0.3), KDL::Vector(1, 2, 3));
  KDL::Frame p = untouched;
  // Five values for a six-joint chain are refused before p is touched.
  EXPECT_EQ(model->JntToCart(KDL::JntArray(5), p), -1);
  // KDL::Equal wants the difference strictly below the tolerance, so a tolerance of 0 would refuse
  // even equal frames. 1e-300 leaves room for nothing but identical numbers here.
  EXPECT_TRUE(KDL::Equal(p, untouched, 1e-300));
}

TEST(RobotModel, KeepsTwoDistinctCopiesOfTheFrictionParameters) {
  const ArmFixture arm = zfk_test::CollaborativeArm();
  std::vector<double> wf(66);
  // Different values in every place, so that a shifted or truncated copy would be noticed.
  for (std::size_t i = 0; i < wf.size(); ++i) wf[i] = 0.5 * i;
  auto model = zfk_test::MakeModel(arm.dims, arm.chain, zfk_test::SymmetricJoints(6, 2.9, 2.9),
                                   Model::kCollaborative6, wf);
  EXPECT_EQ(model->GetWfParams(), wf);
  EXPECT_EQ(model->GetWfParamsCopy(), wf);
  EXPECT_NE(&model->GetWfParams(), &model->GetWfParamsCopy());
  // Changing the first set through its reference must leave the second alone: its entry 0 is still
  // 0.5 * 0 = 0.
  model->GetWfParams()[0] = -1.0;
  EXPECT_EQ(model->GetWfParamsCopy()[0], 0.0);
}

// A five-joint chain with the type-16 row, which addresses twelve DH entries: the surplus is
// dropped and every operation stays within the model's arrays.
TEST(RobotModel, FiveJointGeneralModelStaysWithinItsArrays) {
  const ArmFixture arm = zfk_test::GeneralArm();
  KDL::Chain chain;
  // The first six segments of the general arm contain five moving joints, which is why the model
  // gets five joint models.
  for (unsigned i = 0; i < 6; ++i) chain.addSegment(arm.chain.getSegment(i));
  auto model = zfk_test::MakeModel(arm.dims, chain, zfk_test::SymmetricJoints(5, 2.9, 2.9),
                                   Model::kGeneral6);
  // Five joints leave room for entries 0 to 9. Of the type's row the entries 1, 6 and 9 fit and
  // keep the places they have for six joints; 10 and 11 are the ones dropped.
  std::vector<double> dh(10, 0.0);
  dh[1] = arm.dims[8];
  dh[6] = arm.dims[5];
  dh[9] = arm.dims[11];
  EXPECT_EQ(model->GetDhLengths(), dh);
  const KDL::JntArray q = zfk_test::Joints({0.1, 0.2, 0.3, 0.4, 0.5});
  KDL::Frame p;
  EXPECT_EQ(model->JntToCart(q, p), 0);
  // The general type has no singularity rule, so a vector of the right size is not singular.
  EXPECT_FALSE(model->IsSingular(q));
  unsigned index = 99;
  EXPECT_TRUE(model->IsJntPosWithinLimits(q, index, 0.0));
  KDL::JntArray torque(5);
  EXPECT_EQ(model->GetGravityTrq(q, torque, LoadInertia(0.0, KDL::Vector::Zero())), 0);
  KDL::JntArray out(5);
  // The linear dynamics solver refuses the five-joint vectors with -1, whereas GetGravityTrq above
  // handles them.
  EXPECT_EQ(model->GetLinIdSolver()->GetTorqueWithFriction(LoadInertia(0.0, KDL::Vector::Zero()), q,
                                                           q, q, out),
            -1);
  // Six rows of start and result against a chain of five joints: the solver has to report an error
  // rather than index past the chain's own arrays.
  KDL::JntArray result(6);
  EXPECT_NE(model->GetIkPosSolver()->CartToJnt(KDL::JntArray(6), GeneralizedFrame(p, 0.0), result),
            0);
}

}  // namespace
