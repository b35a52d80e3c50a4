// Joint limit checks and the operations that change the limits, down to the IK solver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "g3log_capture.h"
#include "robot_model_rig.h"

namespace {

using zfk_test::Joints;

// Follows the joint limits from the joint models into the model's own checks and on into its
// position solver. The model starts with its soft limits in force; SetJntSoftLimit changes the
// joint models, and ApplySoftJntLimits or ApplyWideJntLimits then decides what the checks and the
// solver use. The fixture has hard limits of ±2.9 and soft limits of ±2.5, so a test can tell
// which pair was applied. The log capture is declared after the model, so lines written during
// construction are not counted. The tests through the solver build their own models, because they
// compare several types.
class RobotModelLimits : public testing::Test {
 protected:
  const zfk_test::ArmFixture arm_ = zfk_test::CollaborativeArm();
  std::unique_ptr<Model::RobotModel> model_ =
      zfk_test::MakeModel(arm_, Model::kCollaborative6, 2.9, 2.5);
  g3log_test::G3logCapture capture_;
};

// The three checks share one signature, so a member pointer runs the same steps on each. A value
// must lie strictly inside its bound less the margin, and the index is written when a joint is
// found outside.
TEST_F(RobotModelLimits, ChecksAreExclusiveAndNameTheFirstJointOutside) {
  using Check = bool (Model::RobotModel::*)(const KDL::JntArray&, unsigned&, double);
  struct Case {
    const char* what;
    Check check;
    double limit;  // the symmetric bound of the quantity
  };
  const Case cases[] = {{"position", &Model::RobotModel::IsJntPosWithinLimits, 2.5},
                        {"velocity", &Model::RobotModel::IsJntVelWithinLimits, 2.0},
                        {"acceleration", &Model::RobotModel::IsJntAccWithinLimits, 8.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 77 is no joint of this arm, so finding it again proves that the check left the index alone.
    unsigned index = 77;
    KDL::JntArray v(6);
    EXPECT_TRUE(((*model_).*c.check)(v, index, 0.1));
    EXPECT_EQ(index, 77u);
    // For position this is 2.5 - 0.1 = 2.4 with a margin of 0.1: equal to the reduced bound, and
    // therefore refused.
    v(3) = c.limit - 0.1;  // on the bound less the margin
    EXPECT_FALSE(((*model_).*c.check)(v, index, 0.1));
    EXPECT_EQ(index, 3u);
    // Just inside the reduced bound, and well inside at the margin of 0 used next, so joint 1 is
    // the one to be named.
    v(3) = c.limit - 0.10001;
    v(1) = -c.limit;  // on the bound itself, margin 0
    EXPECT_FALSE(((*model_).*c.check)(v, index, 0.0));
    EXPECT_EQ(index, 1u);
    index = 77;
    // Five rows for six joints give false with the index untouched, so after a false result the
    // index may name no joint at all.
    EXPECT_FALSE(((*model_).*c.check)(KDL::JntArray(5), index, 0.0));
    EXPECT_EQ(index, 77u);
  }
  // Joint models without a drive envelope have zero torque limits.
  unsigned index = 77;
  // With bounds of zero even a zero torque lies on the bound, and the exclusive comparison refuses
  // it at the first joint.
  EXPECT_FALSE(model_->IsJntTrqWithinLimits(KDL::JntArray(6), index, 0.0));
  EXPECT_EQ(index, 0u);

  // Only the position check logs its size error.
  const auto lines = capture_.Lines();
  // The loop provoked three size errors, one for each check, and a single line was written.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "j_pos_in.rows() != m_joint_num\n");
}

TEST_F(RobotModelLimits, SoftLimitRefusalKeepsWhatWasAcceptedBeforeIt) {
  const KDL::JntArray lower = Joints({-2.0, -2.1, -2.2, -2.3, -2.4, -2.5});
  KDL::JntArray upper = Joints({2.0, 2.1, 2.2, 3.5, 2.4, 2.5});  // joint 3 above its hard limit
  EXPECT_FALSE(model_->SetJntSoftLimit(lower, upper));
  const auto& joints = model_->GetJointModels();
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(joints[i].GetLimits().max_pos, upper(i));
    EXPECT_EQ(joints[i].GetLimits().min_pos, lower(i));
  }
  EXPECT_EQ(joints[3].GetLimits().max_pos, 2.5);
  const auto lines = capture_.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "SetJntSoftLimit Failed, failed asix index is 3, (i from 1 ~ 7)\n");

  // Too few rows: nothing changes.
  EXPECT_FALSE(model_->SetJntSoftLimit(Joints({-1.0}), Joints({1.0})));
  // Still the 2.0 of the first call, not the 1.0 just offered.
  EXPECT_EQ(joints[0].GetLimits().max_pos, 2.0);
  // The model's own limits wait for ApplySoftJntLimits.
  unsigned index = 0;
  // 2.2 exceeds the new soft limit of 2.0 and yet passes, since the check still works with the 2.5
  // from construction.
  EXPECT_TRUE(model_->IsJntPosWithinLimits(Joints({2.2, 0, 0, 0, 0, 0}), index, 0.0));
}

// Joints are counted from 0: 5 is the last of six, 6 is refused.
TEST_F(RobotModelLimits, JerkLimitOnlyForExistingJoints) {
  EXPECT_TRUE(model_->SetJntMaxJerk(5, 40.0));
  EXPECT_EQ(model_->GetJointModels()[5].GetLimits().max_jerk, 40.0);
  EXPECT_FALSE(model_->SetJntMaxJerk(6, 40.0));
}

TEST_F(RobotModelLimits, SolverParametersAreRefusedWithTheirLine) {
  EXPECT_FALSE(model_->SetKQ7IKSolverPara());
  const auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "当前机型不是pavlin KQ系列\n");
}

// A target whose solution puts joint 1 at 3.0 rad, beyond the ±2.9 soft limits and within the
// ±29 rad that the widened hard limits give.
TEST(RobotModelLimitsThroughIk, WideLimitsAdmitWhatSoftLimitsRefuse) {
  struct Case {
    Model::MechUnitType type;
    zfk_test::ArmFixture arm;
    // Code with which this type's solver refuses a solution outside the limits; the two solvers
    // use different ones.
    int refused;
  };
  const Case cases[] = {{Model::kCollaborative6, zfk_test::CollaborativeArm(), -2},
                        {Model::kGeneral6, zfk_test::GeneralArm(), -6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    auto model = zfk_test::MakeModel(c.arm, c.type, 2.9, 2.9);
    const KDL::JntArray solution = Joints({3.0, 0.6, 1.1, 0.4, 0.9, 0.3});
    KDL::Frame target;
    ASSERT_EQ(model->JntToCart(solution, target), 0);
    KDL::JntArray seed = solution;
    // A start 0.02 rad from the solution on each joint keeps the solver on this solution, so that
    // the limits alone decide the outcome.
    for (unsigned j = 0; j < 6; ++j) seed(j) += 0.02;
    KDL::JntArray q(6);
    // Fetched once and used after both limit changes, so the test also requires that the model
    // passes new limits to this same solver object.
    Model::ChainIkSolverPosAnalytical* ik = model->GetIkPosSolver();
    EXPECT_EQ(ik->CartToJnt(seed, GeneralizedFrame(target, 0.0), q), c.refused);
    EXPECT_TRUE(model->ApplyWideJntLimits());
    ASSERT_EQ(ik->CartToJnt(seed, GeneralizedFrame(target, 0.0), q), 0);
    EXPECT_NEAR(q(0), 3.0, 1e-6);
    unsigned index = 0;
    EXPECT_TRUE(model->IsJntPosWithinLimits(q, index, 0.0));
    EXPECT_TRUE(model->ApplySoftJntLimits());
    // The soft limits come back in the solver as well as in the model, with the same refusal as at
    // the start.
    EXPECT_EQ(ik->CartToJnt(seed, GeneralizedFrame(target, 0.0), q), c.refused);
    EXPECT_FALSE(model->IsJntPosWithinLimits(solution, index, 0.0));
    EXPECT_EQ(index, 0u);
  }
}

// Type 0 has no position solver, so changing the limits must work without one. 28.0 fits inside
// the widened ±29; afterwards 2.1 is refused though it is below the hard 2.9, which proves that
// the soft 2.0 is back in force.
TEST(RobotModelLimitsThroughIk, WithoutASolverTheModelsLimitsStillChange) {
  auto model = zfk_test::MakeModel(zfk_test::GeneralArm(), Model::MechUnitType(0), 2.9, 2.0);
  EXPECT_TRUE(model->ApplyWideJntLimits());
  unsigned index = 0;
  EXPECT_TRUE(model->IsJntPosWithinLimits(Joints({28.0, 0, 0, 0, 0, -28.0}), index, 0.0));
  EXPECT_TRUE(model->ApplySoftJntLimits());
  EXPECT_FALSE(model->IsJntPosWithinLimits(Joints({2.1, 0, 0, 0, 0, 0}), index, 0.0));
}

}  // namespace
