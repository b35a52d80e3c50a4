// Codes and edges of the spherical-wrist six-axis solver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "arm_fixtures.h"
#include "closed_form_checks.h"
#include "g3log_capture.h"
#include "modelling/kinematics/chainiksolverpos_6s.h"

namespace {

using zfk_test::Joints;
using zfk_test::With;

constexpr double kTwoPi = M_PI + M_PI;
constexpr double kHalfPi = 1.5707963267948966;

// Joint 3 at -0.5 keeps the elbow away from straight, which is at about -1.41 for this arm, and
// joint 5 at 0.9 keeps the wrist away from its singularity at 0.
const KDL::JntArray kPose = Joints({0.3, 0.4, -0.5, 0.7, 0.9, -0.6});

class SphericalWristSolver : public testing::Test {
 protected:
  GeneralizedFrame TargetAt(const KDL::JntArray& q) const { return {arm_.forward(q), 0.0}; }

  zfk_test::ArmFixture arm_ = zfk_test::SphericalWristArm();
  // Built from arm_, so arm_ has to stay declared above it: members are initialised in declaration
  // order.
  Model::ChainIkSolverPos_6s solver_{arm_.dims, arm_.lower, arm_.upper};
};

TEST_F(SphericalWristSolver, TargetsWithoutSolutionGiveTheirCodeEverywhere) {
  // Wrist centre on the joint 1 axis; beyond the reach of both shoulders.
  const GeneralizedFrame on_axis(KDL::Frame(KDL::Vector(0, 0, 1.2)), 0.0);
  // The wrist centre lies 0.09 below the flange, about 2.06 from the base axis. The nearer
  // shoulder, 0.15 out, is still 1.91 away, while the links span at most 0.55 + hypot(0.10, 0.60)
  // ≈ 1.16.
  const GeneralizedFrame far(KDL::Frame(KDL::Vector(2.0, 0.5, 0.4)), 0.0);
  struct Case {
    const GeneralizedFrame& target;
    int code;
    const char* log;
  };
  const Case cases[] = {{on_axis, -1, "wrist,singular"}, {far, -2, "求解K均小于等于0,temp[0]="}};
  for (const auto& c : cases) {
    g3log_test::G3logCapture capture;
    IkSolutions sols;
    EXPECT_EQ(solver_.InverseKinematics(c.target, sols), c.code);
    EXPECT_TRUE(sols.empty());
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0].text, testing::StartsWith(c.log));
    EXPECT_THAT(lines[1].text, testing::StartsWith("wrist=["));
    EXPECT_THAT(lines[2].text, testing::StartsWith("FLan=["));

    // Nines solve neither target, so finding them intact after both calls shows that a failure
    // leaves q_out alone.
    KDL::JntArray q_out = Joints({9, 9, 9, 9, 9, 9});
    EXPECT_EQ(solver_.CartToJnt(kPose, c.target, q_out), c.code);
    EXPECT_EQ(capture.Lines().back().text,
              "SolutionsNum <= 0,SolutionsNum=" + std::to_string(c.code));
    EXPECT_EQ(solver_.CartToJntWithConf(c.target, ConfData{}, q_out), -1);
    EXPECT_EQ(q_out, Joints({9, 9, 9, 9, 9, 9}));
  }
}

TEST_F(SphericalWristSolver, OnlyTheShoulderTurnedBackReaches) {
  // The wrist centre where the shoulder of joint 1 at π would be.
  const GeneralizedFrame target(KDL::Frame(KDL::Vector(-0.15, 0, 0.40 + 0.09)), 0.0);
  IkSolutions sols;
  // With joint 1 at π the shoulder sits on the wrist centre, a distance of 0 where the links need
  // at least |0.55 - 0.608| ≈ 0.058. With joint 1 at 0 it is 0.30 away and reaches, which leaves
  // two elbow times two wrist solutions.
  ASSERT_EQ(solver_.InverseKinematics(target, sols), 4);
  for (const IkSolution& s : sols) {
    EXPECT_EQ(s[0], 0.0);
    EXPECT_LT(zfk_test::PoseError(arm_.forward(Joints({s[0], s[1], s[2], s[3], s[4], s[5]})),
                                  target.m_frame),
              1e-9);
  }
}

TEST_F(SphericalWristSolver, AFullyStretchedElbowIsOutOfReach) {
  // Lengths exact in binary and no elbow offset: straight up from the shoulder the wrist centre
  // lies exactly a2 + d4 away, so K is exactly 0 there.
  Model::RobDimensions dims{};
  dims[3] = 0.25;   // a1
  dims[5] = 0.5;    // d1
  dims[8] = 0.5;    // a2
  dims[9] = 0.25;   // d4, first part
  dims[12] = 0.25;  // d4, second part
  dims[15] = 0.125;
  Model::ChainIkSolverPos_6s solver(dims, arm_.lower, arm_.upper);
  g3log_test::G3logCapture capture;
  IkSolutions sols;
  // The expected values agree with d4² - ((r² - a2² - d4²) / (2 a2))², r being the distance from
  // shoulder to wrist centre: r² = 1 gives 0.25 - 0.25 = 0, and the other shoulder, with r² =
  // 1.25, gives 0.25 - 0.5625 = -0.3125. Zero counts as unreachable, like a negative value.
  EXPECT_EQ(solver.InverseKinematics({KDL::Frame(KDL::Vector(0.25, 0, 1.625)), 0.0}, sols), -2);
  ASSERT_FALSE(capture.Lines().empty());
  EXPECT_EQ(capture.Lines()[0].text, "求解K均小于等于0,temp[0]=0 temp[1]=-0.3125");
}

TEST_F(SphericalWristSolver, JumpRule) {
  // The rows bracket the largest accepted step of joint 1 between 1.3 and 1.6. In the last row
  // -0.2 is wanted from 6.1, and the answer is its equivalent -0.2 + 2π ≈ 6.08, only 0.02 away.
  zfk_test::ExpectJumpRule(solver_, arm_, kPose,
                           {
                               {0, 1.6, 0.0, -3, 0},
                               {0, 1.6, kTwoPi, -3, 0},
                               {0, 1.3, 0.0, 0, 1.3},
                               {5, -0.2, 6.1, 0, -0.2 + kTwoPi},
                           });
  g3log_test::G3logCapture capture;
  KDL::JntArray q_out(6);
  EXPECT_EQ(solver_.CartToJnt(With(kPose, 0, 0.0), TargetAt(With(kPose, 0, 1.6)), q_out), -3);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, "tempQ=1.6 Nearest[i]=1.6 InitJointPoseTemp[i]=0");
}

TEST_F(SphericalWristSolver, ResultsOutsideTheLimits) {
  KDL::JntArray lower = arm_.lower;
  KDL::JntArray upper = arm_.upper;
  upper(2) = -0.6;
  Model::ChainIkSolverPos_6s solver(arm_.dims, lower, upper);
  KDL::JntArray q_out(6);
  EXPECT_EQ(solver.CartToJnt(kPose, TargetAt(kPose), q_out), -2);
  EXPECT_EQ(solver.GetErrorText(), "第3轴超出运动范围, ");
  ConfData conf;
  ASSERT_EQ(solver.JntToConf(kPose, TargetAt(kPose), conf), 0);
  EXPECT_EQ(solver.CartToJntWithConf(TargetAt(kPose), conf, q_out), -1);
  // Limits never change.
  EXPECT_TRUE(solver.SetJntLimits(arm_.lower, arm_.upper));
  // The wide limits just passed in would admit joint 3 at -0.5, so a second -2 shows that the
  // upper bound of -0.6 from the constructor still applies.
  EXPECT_EQ(solver.CartToJnt(kPose, TargetAt(kPose), q_out), -2);
}

TEST_F(SphericalWristSolver, ConfigurationCodes) {
  const GeneralizedFrame target = TargetAt(kPose);
  ConfData conf;
  ASSERT_EQ(solver_.JntToConf(kPose, target, conf), 0);
  KDL::JntArray q_out = Joints({9, 9, 9, 9, 9, 9});
  g3log_test::G3logCapture capture;
  ConfData no_such_branch = conf;
  no_such_branch.cfx = 8;
  EXPECT_EQ(solver_.CartToJntWithConf(target, no_such_branch, q_out), -1);
  ConfData far_turns = conf;
  // Quarter 4 of joint 1 starts at 2π: the target's 0.3 would have to become 0.3 + 2π ≈ 6.58, past
  // the upper limit of 2π.
  far_turns.cf1 = 4;
  EXPECT_EQ(solver_.CartToJntWithConf(target, far_turns, q_out), -1);
  EXPECT_EQ(q_out, Joints({9, 9, 9, 9, 9, 9}));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "CfxIndex.size()== 0");
  EXPECT_EQ(lines[1].text, "OutputResult < 1,OutputResult=-1");
  EXPECT_EQ(lines[2].text, "OutputResult < 1,OutputResult=0");

  // Three quarter turns asked of a negative joint 1 move it a turn up before the match.
  const KDL::JntArray negative = With(kPose, 0, -0.3);
  // -0.3 lies in quarter -1; a turn higher, 5.98 / (π/2) ≈ 3.81 puts it in quarter 3.
  ASSERT_EQ(solver_.JntToConf(negative, TargetAt(negative), conf), 0);
  ASSERT_EQ(conf.cf1, -1);
  conf.cf1 = 3;
  ASSERT_EQ(solver_.CartToJntWithConf(TargetAt(negative), conf, q_out), 0);
  EXPECT_NEAR(q_out(0), -0.3 + kTwoPi, 1e-12);
}

TEST_F(SphericalWristSolver, JntToConfEdges) {
  // An angle on a boundary belongs to the quarter nearer zero, π/2 to 0 and -π/2 to -1; an excess
  // of 1e-9 is still forgiven, one of 1e-7 is not. Dividing 7.0 by π/2 would give quarter 4, but
  // the expected 0 is the quarter of 7.0 - 2π ≈ 0.72.
  zfk_test::ExpectConfFields(solver_, arm_, kPose,
                             {
                                 {0, kHalfPi, &ConfData::cf1, 0},
                                 {0, -kHalfPi, &ConfData::cf1, -1},
                                 {0, kHalfPi + 1e-9, &ConfData::cf1, 0},
                                 {0, kHalfPi + 1e-7, &ConfData::cf1, 1},
                                 {5, 7.0, &ConfData::cf6, 0},
                                 {4, -0.5, &ConfData::cfx, 1},
                             });

  ConfData conf;
  conf.cfx = 5;
  // At joint 5 = 0 the axes of joints 4 and 6 coincide, so the wrist branch is undefined; the 5
  // set beforehand must survive the failure.
  EXPECT_EQ(solver_.JntToConf(With(kPose, 4, 0.0), TargetAt(kPose), conf), -1);
  EXPECT_EQ(conf.cfx, 5);

  // Without an elbow offset the elbow bit turns at joint 3 = -π/2.
  const zfk_test::ArmFixture plain = zfk_test::SphericalWristArm(true);
  Model::ChainIkSolverPos_6s solver(plain.dims, plain.lower, plain.upper);
  // With a3 = 0 the elbow is straight at -π/2 ≈ -1.571, and the two angles fall on either side of
  // it. The mask leaves the other branch bits out of the comparison.
  for (const auto& [q3, bit] : {std::pair{-1.6, 2}, std::pair{-1.5, 0}}) {
    const KDL::JntArray q = With(kPose, 2, q3);
    ASSERT_EQ(solver.JntToConf(q, {plain.forward(q), 0.0}, conf), 0);
    EXPECT_EQ(conf.cfx & 2, bit) << q3;
  }
}

}  // namespace
