// Codes and edges of the offset-wrist six-axis solver.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "arm_fixtures.h"
#include "closed_form_checks.h"
#include "modelling/kinematics/chainiksolverpos_offset_wrist.h"

namespace {

using zfk_test::Joints;
using zfk_test::With;

constexpr double kPi = M_PI;
constexpr double kTwoPi = M_PI + M_PI;
constexpr double kHalfPi = 1.5707963267948966;

const KDL::JntArray kPose = Joints({0.4, -0.6, 1.2, -0.5, 1.0, 0.7});

bool SameAngle(double a, double b) { return std::fabs(std::remainder(a - b, kTwoPi)) < 1e-7; }

class OffsetWristSolver : public testing::Test {
 protected:
  GeneralizedFrame TargetAt(const KDL::JntArray& q) const { return {arm_.forward(q), 0.0}; }

  // The entries of the wrist pair that q belongs to: its joints 1 and 5.
  IkSolutions PairOf(const KDL::JntArray& q) {
    IkSolutions sols;
    solver_.InverseKinematics(TargetAt(q), sols);
    IkSolutions pair;
    for (const IkSolution& s : sols) {
      if (SameAngle(s[0], q(0)) && SameAngle(s[4], q(4))) pair.push_back(s);
    }
    return pair;
  }

  zfk_test::ArmFixture arm_ = zfk_test::OffsetWristArm(zfk_test::OffsetWrist::kStandard);
  Model::ChainIkSolverPos_UR solver_{arm_.dims, arm_.lower, arm_.upper};
};

TEST_F(OffsetWristSolver, AWristPointInsideTheLateralOffsetHasNoSolution) {
  // Tool axis straight up, the second wrist centre 0.05 from the base axis (d4 is 0.12).
  const GeneralizedFrame target(KDL::Frame(KDL::Vector(0.05, 0, 0.6)), 0.0);
  IkSolutions sols;
  EXPECT_EQ(solver_.InverseKinematics(target, sols), 0);
  KDL::JntArray q_out = Joints({9, 9, 9, 9, 9, 9});
  EXPECT_EQ(solver_.CartToJnt(kPose, target, q_out), -1);
  EXPECT_EQ(solver_.CartToJntWithConf(target, ConfData{}, q_out), -2);
  EXPECT_EQ(q_out, Joints({9, 9, 9, 9, 9, 9}));
}

TEST_F(OffsetWristSolver, SingularAndSnappedEntries) {
  IkSolutions sols;
  // Joint 5 at 0: that shoulder yields nothing.
  const KDL::JntArray wrist_singular = With(kPose, 4, 0.0);
  ASSERT_GE(solver_.InverseKinematics(TargetAt(wrist_singular), sols), 0);
  for (const IkSolution& s : sols) EXPECT_FALSE(SameAngle(s[0], kPose(0)));

  // Joint 6 at 3e-6 comes back as exactly 0 in both entries of its pair.
  const IkSolutions small_q6 = PairOf(With(kPose, 5, 3e-6));
  ASSERT_EQ(small_q6.size(), 2u);
  for (const IkSolution& s : small_q6) EXPECT_EQ(s[5], 0.0);

  // The stretched elbow: a single entry with joint 3 exactly 0.
  const IkSolutions stretched = PairOf(With(kPose, 2, 0.0));
  ASSERT_EQ(stretched.size(), 1u);
  EXPECT_EQ(stretched[0][2], 0.0);

  // Within 1e-8 of a quarter turn: exactly the quarter turn.
  const IkSolutions quarter = PairOf(With(kPose, 0, kHalfPi + 5e-9));
  ASSERT_EQ(quarter.size(), 2u);
  for (const IkSolution& s : quarter) EXPECT_EQ(s[0], kHalfPi);
}

TEST_F(OffsetWristSolver, JumpRule) {
  // Limits wide enough for a joint a turn up.
  KDL::JntArray lower = arm_.lower;
  KDL::JntArray upper = arm_.upper;
  lower.data.setConstant(-3 * kPi);
  upper.data.setConstant(3 * kPi);
  Model::ChainIkSolverPos_UR solver(arm_.dims, lower, upper);
  zfk_test::ExpectJumpRule(solver, arm_, kPose,
                           {
                               {5, 0.1, 6.5, 0, 0.1 + kTwoPi},
                               {0, 1.9, 0.4, -1, 0},  // 1.5 rad without crossing ±π
                               {0, 1.5, 0.4, 0, 1.5},
                               {0, 3.0, -3.0, 0, 3.0 - kTwoPi},
                           });
}

TEST_F(OffsetWristSolver, ALimitFailureCallsTheCallbackOnce) {
  KDL::JntArray lower = arm_.lower;
  KDL::JntArray upper = arm_.upper;
  lower(1) = -1.0;
  upper(1) = 1.0;
  Model::ChainIkSolverPos_UR solver(arm_.dims, lower, upper);
  const KDL::JntArray beyond = With(kPose, 1, 1.2);
  std::vector<uint32_t> reported;
  solver.SetLimitCallback([&](uint32_t index) { reported.push_back(index); });
  KDL::JntArray q_out(6);
  EXPECT_EQ(solver.CartToJnt(beyond, TargetAt(beyond), q_out), -2);
  EXPECT_EQ(reported, std::vector<uint32_t>{1});
  // Within 1e-8 of the limit passes.
  const KDL::JntArray at_limit = With(kPose, 1, 1.0 + 5e-9);
  EXPECT_EQ(solver.CartToJnt(at_limit, TargetAt(at_limit), q_out), 0);

  // An empty callable leaves a callback that does nothing.
  solver.SetLimitCallback(nullptr);
  EXPECT_EQ(solver.CartToJnt(beyond, TargetAt(beyond), q_out), -2);
  EXPECT_EQ(reported.size(), 1u);

  ConfData conf;
  ASSERT_EQ(solver.JntToConf(beyond, TargetAt(beyond), conf), 0);
  EXPECT_EQ(solver.CartToJntWithConf(TargetAt(beyond), conf, q_out), -1);
  // Limits never change.
  EXPECT_TRUE(solver.SetJntLimits(arm_.lower, arm_.upper));
  EXPECT_EQ(solver.CartToJnt(beyond, TargetAt(beyond), q_out), -2);
}

TEST_F(OffsetWristSolver, JntToConfEdges) {
  zfk_test::ExpectConfFields(solver_, arm_, kPose,
                             {
                                 {4, 0.5, &ConfData::cfx, 1, 1},  // the wrist bit
                                 {4, -0.5, &ConfData::cfx, 0, 1},
                                 {4, 1.6, &ConfData::cf4, 1},  // cf4 carries joint 5
                                 {3, 1.6, &ConfData::cf4, 0},  // joint 4 does not count
                                 {0, kHalfPi, &ConfData::cf1, 0},
                                 {0, -kHalfPi, &ConfData::cf1, -1},
                                 {0, kHalfPi + 1e-9, &ConfData::cf1, 0},
                                 {0, kHalfPi + 1e-7, &ConfData::cf1, 1},
                                 {5, 7.0, &ConfData::cf6, 4},  // no wrapping of joint 6 here
                             });
  for (const double q5 : {0.0, kPi, -kPi}) {
    ConfData conf;
    conf.cfx = 9;
    EXPECT_EQ(solver_.JntToConf(With(kPose, 4, q5), TargetAt(kPose), conf), -1);
    EXPECT_EQ(conf.cfx, 9);
  }
}

TEST_F(OffsetWristSolver, AFoldedElbowsTieGoesToTheEarlierEntry) {
  // A folded elbow gives two entries, joint 3 at π and at -π, with one configuration: the
  // earlier is taken.
  const KDL::JntArray folded = With(kPose, 2, kPi);
  const IkSolutions pair = PairOf(folded);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0][2], kPi);
  EXPECT_EQ(pair[1][2], -kPi);
  ConfData conf;
  KDL::JntArray q_out(6);
  ASSERT_EQ(solver_.JntToConf(folded, TargetAt(folded), conf), 0);
  ASSERT_EQ(solver_.CartToJntWithConf(TargetAt(folded), conf, q_out), 0);
  EXPECT_EQ(q_out(2), kPi);
}

}  // namespace
