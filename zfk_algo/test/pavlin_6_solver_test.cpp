// Codes and edges of the six-axis collaborative arm's closed-form solver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "arm_fixtures.h"
#include "closed_form_checks.h"
#include "g3log_capture.h"
#include "modelling/kinematics/chainiksolverpos_pavlin_6.h"

namespace {

using zfk_test::Joints;
using zfk_test::With;

// Drives the closed-form solver with targets of known outcome and checks its return codes, outputs
// and log lines. Most targets come from the fixture arm's forward kinematics, so the joint vector
// behind a target is a solution of it up to rounding; the rest are frames written by hand.
// InverseKinematics lists the branches, CartToJnt chooses from them by a start position,
// CartToJntWithConf by the ConfData that JntToConf reports. gtest builds a new fixture for each
// test, so limits narrowed in one test do not reach the next.
constexpr double kPi = M_PI;
constexpr double kTwoPi = M_PI + M_PI;
constexpr double kHalfPi = 1.5707963267948966;

// Joints 3 and 5 stand at 1.1 and 0.9 rad, far from the zero at which the solver refuses a start,
// so a test that changes one joint of this pose sees the effect of that joint alone.
const KDL::JntArray kPose = Joints({0.3, 0.5, 1.1, -0.4, 0.9, 0.2});

class Pavlin6Solver : public testing::Test {
 protected:
  // The joint vector goes through the arm's forward kinematics, which ties solver and fixture
  // together: an error in either shows up as a solution that differs from q.
  GeneralizedFrame TargetAt(const KDL::JntArray& q) const { return {arm_.forward(q), 0.0}; }

  // Must stay above solver_: members are initialised in declaration order, and the solver is built
  // from this arm's dimensions and limits.
  zfk_test::ArmFixture arm_ = zfk_test::CollaborativeArm();
  Model::ChainIkSolverPos_PAVLIN_6 solver_{arm_.dims, arm_.lower, arm_.upper};
};

// InverseKinematics separates the two failures, -1 for a wrist centre on the joint 1 axis and -2
// for one out of reach. CartToJnt and CartToJntWithConf both return -1 for the unreachable target,
// because -2 from them means that a solution broke the joint limits.
TEST_F(Pavlin6Solver, TargetsWithoutSolution) {
  g3log_test::G3logCapture capture;
  IkSolutions sols;
  // Wrist centre on the joint 1 axis: the zero position itself.
  const GeneralizedFrame upright = TargetAt(KDL::JntArray(6));
  EXPECT_EQ(solver_.InverseKinematics(upright, sols), -1);
  KDL::Frame far = upright.m_frame;
  // Only the position is replaced, the rotation stays that of the zero position. The two links in
  // the log line reach 0.4 + 0.38 = 0.78 together, less than the 0.9 asked for along x.
  far.p = KDL::Vector(0.9, 0.1, 0.5);
  EXPECT_EQ(solver_.InverseKinematics({far, 0.0}, sols), -2);
  EXPECT_TRUE(sols.empty());

  // Taken before the calls further down, so the count of two covers just the two InverseKinematics
  // calls, one line for each.
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "px=0 py=0");
  EXPECT_THAT(lines[1].text, testing::StartsWith("目标点超出运动范围,l23=0.4 l35=0.38 d25="));
  EXPECT_THAT(lines[1].text, testing::HasSubstr("\n FLan=["));

  // The nines are a marker: if either call wrote to its output before refusing, the comparison at
  // the end would fail.
  KDL::JntArray q_out = Joints({9, 9, 9, 9, 9, 9});
  EXPECT_EQ(solver_.CartToJnt(kPose, {far, 0.0}, q_out), -1);
  EXPECT_EQ(solver_.CartToJntWithConf({far, 0.0}, ConfData{}, q_out), -1);
  EXPECT_EQ(q_out, Joints({9, 9, 9, 9, 9, 9}));
}

// The target is the regular kPose, so the refusal comes from the start alone. Joint 3 or joint 5
// close to zero is enough, and the zero position has both.
TEST_F(Pavlin6Solver, NearSingularStartsAreRefused) {
  const GeneralizedFrame target = TargetAt(kPose);
  // 0.3 degrees is about 0.0052 rad. Joint 5 gets it with a minus sign, which shows that the
  // magnitude counts.
  const double t = 0.3 * M_PI / 180;
  for (const auto& start : {With(kPose, 2, t), With(kPose, 4, -t), KDL::JntArray(6)}) {
    KDL::JntArray q_out = Joints({9, 9, 9, 9, 9, 9});
    EXPECT_EQ(solver_.CartToJnt(start, target, q_out), -1) << start.data.transpose();
    EXPECT_EQ(q_out, Joints({9, 9, 9, 9, 9, 9}));
  }
  KDL::JntArray q_out(6);
  // 0.6 degrees, about 0.0105 rad, is accepted for joint 3, so the bound lies between 0.3 and 0.6
  // degrees.
  EXPECT_EQ(solver_.CartToJnt(With(kPose, 2, 0.6 * M_PI / 180), target, q_out), 0);
}

// A row gives the joint index from 0, its value in the target, its value in the start, the
// expected code and the expected result. A change of 1.3 rad passes and one of 1.6 is refused,
// with a code that depends on the turn of the start: -5 at 0, -3 at 2π, -4 at -2π. Whole turns are
// added to come near the start: -0.2 seen from 6.1 becomes -0.2 + 2π = 6.083.
TEST_F(Pavlin6Solver, JumpRule) {
  zfk_test::ExpectJumpRule(solver_, arm_, kPose,
                           {
                               {0, 1.6, 0.0, -5, 0},
                               {0, 1.6, kTwoPi, -3, 0},
                               {0, 1.6, -kTwoPi, -4, 0},
                               {0, 1.3, 0.0, 0, 1.3},
                               {5, -0.2, 6.1, 0, -0.2 + kTwoPi},
                               {3, -3.0, 3.0, 0, -3.0 + kTwoPi},  // crosses ±π: a turn
                               {3, 3.0, -3.0 + kTwoPi, 0, 3.0},   // start turn 1, remainder -3
                           });
}

TEST_F(Pavlin6Solver, FullStretchGivesEightEqualElbowsAndASingularResult) {
  // Lengths exact in binary, so that the wrist centre lies exactly l23 + l35 from the shoulder:
  // d1 0.25, l23 0.5, l35 0.375, d6 0.125.
  const Model::RobDimensions dims = {0,    0, 0.125, 0,     0, 0.125, 0,      0, 0.5, 0,     0,
                                     0.25, 0, 0,     0.125, 0, 0,     0.0625, 0, 0,   0.0625};
  // A solver of its own for the exact lengths; the joint limits are still those of the fixture
  // arm.
  Model::ChainIkSolverPos_PAVLIN_6 solver(dims, arm_.lower, arm_.upper);
  // Stretched horizontally along x, the flange pointing down.
  const GeneralizedFrame target(
      KDL::Frame(KDL::Rotation(1, 0, 0, 0, -1, 0, 0, 0, -1), KDL::Vector(0.875, 0, 0.125)), 0.0);
  IkSolutions sols;
  // The flange points down, so the wrist centre lies d6 above the target: z = 0.125 + 0.125 =
  // 0.25, the shoulder's height. Its distance from the shoulder is then x = 0.875 = 0.5 + 0.375,
  // still within reach.
  ASSERT_EQ(solver.InverseKinematics(target, sols), 8);
  for (const IkSolution& s : sols) EXPECT_EQ(s[2], 0.0);
  // Branches that coincide at full stretch are not merged, which is why the count stays at eight.
  EXPECT_EQ(sols[0], sols[2]);
  // Joint 3 is moved to 0.1 rad, about 5.7 degrees, so that the start passes the check on
  // near-singular starts and the refusal has to come from the result.
  KDL::JntArray start = Joints({sols[0][0], sols[0][1], 0.1, sols[0][3], sols[0][4], sols[0][5]});
  KDL::JntArray q_out(6);
  EXPECT_EQ(solver.CartToJnt(start, target, q_out), -1);
  EXPECT_EQ(q_out(2), 0.0);  // written before the result was found singular
}

// Joint 2 at 2.1 is accepted under the fixture's limits and refused under the narrow ones. Start
// and target are the same pose, so no jump between them can cause the refusal.
TEST_F(Pavlin6Solver, LimitsAndTheirReplacement) {
  const auto [lower, upper] = zfk_test::CollaborativeNarrowLimits();
  const KDL::JntArray beyond = With(kPose, 1, 2.1);  // joint 2 narrow limit 2.0
  KDL::JntArray q_out(6);
  ASSERT_EQ(solver_.CartToJnt(beyond, TargetAt(beyond), q_out), 0);

  EXPECT_FALSE(solver_.SetJntLimits(KDL::JntArray(7), KDL::JntArray(7)));
  EXPECT_FALSE(solver_.SetJntLimits(lower, KDL::JntArray(5)));
  // The same call still succeeds after two refused replacements: arrays of the wrong size leave
  // the old upper limit of joint 2 in force.
  ASSERT_EQ(solver_.CartToJnt(beyond, TargetAt(beyond), q_out), 0);

  ASSERT_TRUE(solver_.SetJntLimits(lower, upper));
  g3log_test::G3logCapture capture;
  EXPECT_EQ(solver_.CartToJnt(beyond, TargetAt(beyond), q_out), -2);
  // The text counts axes from 1 and the log line from 0, so axis 2 here and i=1 below are the same
  // joint.
  EXPECT_EQ(solver_.GetErrorText(), "第2轴超出运动范围, ");
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_THAT(capture.Lines()[0].text, testing::StartsWith("i=1 min_joint(i)="));
  // The refusal leaves nothing behind: the next target inside the narrow limits is solved.
  EXPECT_EQ(solver_.CartToJnt(kPose, TargetAt(kPose), q_out), 0);
}

TEST_F(Pavlin6Solver, ConfigurationChoice) {
  const GeneralizedFrame target = TargetAt(kPose);
  ConfData conf;
  ASSERT_EQ(solver_.JntToConf(kPose, target, conf), 0);
  KDL::JntArray q_out(6);
  // Within three quarter turns the branch's solution is still taken.
  ConfData near_turns = conf;
  // Joint 6 at 0.2 rad lies in quarter turn 0, so the request is now three quarter turns away from
  // what the branch gives. The result is still 0.2, not a value moved by a turn.
  near_turns.cf6 += 3;
  ASSERT_EQ(solver_.CartToJntWithConf(target, near_turns, q_out), 0);
  EXPECT_LT((q_out.data - kPose.data).norm(), 1e-9);

  // A branch whose solution lies outside the limits is no candidate.
  const auto [lower, upper] = zfk_test::CollaborativeNarrowLimits();
  const KDL::JntArray beyond = With(kPose, 1, 2.1);
  // Overwrites conf with the configuration of the pose beyond the limits, so that the request
  // names exactly the branch which the narrow limits then remove.
  ASSERT_EQ(solver_.JntToConf(beyond, TargetAt(beyond), conf), 0);
  ASSERT_TRUE(solver_.SetJntLimits(lower, upper));
  g3log_test::G3logCapture capture;
  // -2 tells a branch lost to the limits from a target without any solution, for which this call
  // gives -1.
  EXPECT_EQ(solver_.CartToJntWithConf(TargetAt(beyond), conf, q_out), -2);
  ASSERT_FALSE(capture.Lines().empty());
  EXPECT_THAT(capture.Lines()[0].text, testing::StartsWith("ik is not in range i=1 q(i)="));
}

// A row gives the joint index, its value, the ConfData field and the expected number. The fields
// cf1, cf4 and cf6 count quarter turns: π/2 itself still counts 0, -π/2 counts -1 and -π counts
// -2. For -7.0 the whole turn is dropped first, leaving about -0.717, which counts -1.
TEST_F(Pavlin6Solver, JntToConfEdges) {
  zfk_test::ExpectConfFields(solver_, arm_, kPose,
                             {
                                 {0, kHalfPi, &ConfData::cf1, 0},
                                 {0, -kHalfPi, &ConfData::cf1, -1},
                                 {0, kHalfPi + 1e-9, &ConfData::cf1, 0},  // snapped onto π/2
                                 {0, kHalfPi + 1e-7, &ConfData::cf1, 1},
                                 {3, -kPi, &ConfData::cf4, -2},
                                 {5, 7.0, &ConfData::cf6, 0},  // fmod(7.0, 2π + 1e-8) ≈ 0.717
                                 {5, -7.0, &ConfData::cf6, -1},
                                 {4, 0.0, &ConfData::cfx, 0},  // joint 5 at 0: not negative
                                 {4, -0.5, &ConfData::cfx, 1},
                                 {2, -0.5, &ConfData::cfx, 2},
                             });
  // The shoulder turned back: joint 1 half a turn from the wrist centre's direction.
  ConfData conf;
  const KDL::JntArray back = Joints({0.3, -0.5, -1.1, -0.4, 0.9, 0.2});
  ASSERT_EQ(solver_.JntToConf(back, TargetAt(back), conf), 0);
  // cfx is a sum of flags: 1 for a negative joint 5, 2 for a negative joint 3, 4 for the shoulder
  // turned back. Here joint 5 is 0.9 and adds nothing, joint 3 is -1.1 and adds 2.
  EXPECT_EQ(conf.cfx, 4 + 2);
}

}  // namespace
