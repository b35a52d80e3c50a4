// Codes and edges of the four-axis SCARA solver.
#include <gtest/gtest.h>

#include <cmath>

#include <kdl/frames_io.hpp>

#include "arm_fixtures.h"
#include "closed_form_checks.h"
#include "modelling/kinematics/chainiksolverpos_scara.h"

namespace {

using zfk_test::Joints;
using zfk_test::With;

// Checks a solver whose targets have two branches, with joint 2 bent to one side or the other.
// Hand-made frames test the reach and the height, while targets from forward kinematics test the
// choice by start or configuration, as their solution is known in advance. InverseKinematics looks
// at the geometry, and the joint limits are applied by CartToJnt. Tests that need other lengths or
// limits build a solver of their own beside the fixture's.
constexpr double kPi = M_PI;
constexpr double kTwoPi = M_PI + M_PI;
constexpr double kHalfPi = 1.5707963267948966;

// The third value is the travel of the slide, the others are angles. Joint 2 at 1.1 is well away
// from 0 and ±π, where the configuration is undefined.
const KDL::JntArray kPose = Joints({0.4, 1.1, 0.1, -0.7});

// An unrotated frame; the height has a default because the reach depends on x and y alone.
GeneralizedFrame At(double x, double y, double z = 0.5) {
  return {KDL::Frame(KDL::Vector(x, y, z)), 0.0};
}

class ScaraSolver : public testing::Test {
 protected:
  GeneralizedFrame TargetAt(const KDL::JntArray& q) const { return {arm_.forward(q), 0.0}; }

  zfk_test::ArmFixture arm_ = zfk_test::ScaraArm();
  Model::ChainIkSolverPos_ZQ solver_{arm_.dims, arm_.lower, arm_.upper};
};

// The arm reaches 0.55, so 0.56 is too far, and 0.04 is nearer than the links can fold, both -2.
// With equal links the origin passes the reach test and is then refused with -1, as the direction
// of joint 1 is undefined there. CartToJnt and CartToJntWithConf turn either code into -1 and
// leave the output alone.
TEST_F(ScaraSolver, ReachAndTheJointOneAxis) {
  const zfk_test::ArmFixture equal = zfk_test::ScaraArm(true);
  Model::ChainIkSolverPos_ZQ equal_links(equal.dims, equal.lower, equal.upper);
  Model::RobDimensions no_first_link = arm_.dims;
  no_first_link[3] = 0.0;
  Model::ChainIkSolverPos_ZQ zero_length(no_first_link, arm_.lower, arm_.upper);
  struct Case {
    Model::ChainIkSolverPos_ZQ& solver;
    GeneralizedFrame target;
    int code;
  };
  const Case cases[] = {
      {solver_, At(0.56, 0), -2},  {solver_, At(0, 0.04), -2},
      {solver_, At(0, 0), -2},  // the reach test comes first: 0 < l1 - l2
      {equal_links, At(0, 0), -1}, {zero_length, At(0.2, 0.1), -2},
      {solver_, At(0.3, 0), 2},
  };
  for (const auto& c : cases) {
    IkSolutions sols;
    EXPECT_EQ(c.solver.InverseKinematics(c.target, sols), c.code) << c.target.m_frame.p;
    KDL::JntArray q_out = Joints({9, 9, 9, 9});
    if (c.code < 0) {
      EXPECT_EQ(c.solver.CartToJnt(kPose, c.target, q_out), -1);
      EXPECT_EQ(c.solver.CartToJntWithConf(c.target, ConfData{}, q_out), -1);
      EXPECT_EQ(q_out, Joints({9, 9, 9, 9}));
    } else {
      // The two branches mirror each other at joint 2, with exactly the same magnitude. The check
      // for non-zero excludes the stretched arm, where they would coincide.
      EXPECT_EQ(sols[0][1], -sols[1][1]);
      EXPECT_NE(sols[0][1], 0.0);
    }
  }
}

TEST_F(ScaraSolver, TheSlideTakesTheTargetHeightAsItIs) {
  IkSolutions sols;
  ASSERT_EQ(solver_.InverseKinematics(At(0.3, 0.2, 7.0), sols), 2);
  for (const IkSolution& s : sols) {
    // 6.8, then 6.75, then 6.78, far beyond the slide's limit of 1, and still returned. The
    // brackets fix the order of the additions, since another order could round differently and
    // break the exact comparison.
    EXPECT_EQ(s[2], ((7.0 - 0.20) - 0.05) + 0.03);
    EXPECT_EQ(s[4], 0.0);
    EXPECT_EQ(s[5], 0.0);
  }
  KDL::JntArray q_out(4);
  // The slide travels 0.9 from -0.8 to 0.1, and the solver accepts it.
  const KDL::JntArray start = With(kPose, 2, -0.8);
  ASSERT_EQ(solver_.CartToJnt(start, TargetAt(kPose), q_out), 0);
  EXPECT_NEAR(q_out(2), kPose(2), 1e-12);

  // Beyond the slide's limit of 1.
  EXPECT_EQ(solver_.CartToJnt(kPose, TargetAt(With(kPose, 2, 1.5)), q_out), -2);
  EXPECT_EQ(solver_.GetErrorText(), "第3轴超出运动范围, ");
}

// At exactly 0.55 the target still counts as reachable and both entries are kept, though equal.
// The choice by configuration refuses it with -1 and writes nothing.
TEST_F(ScaraSolver, FullStretch) {
  IkSolutions sols;
  ASSERT_EQ(solver_.InverseKinematics(At(0.55, 0), sols), 2);
  EXPECT_EQ(sols[0], sols[1]);
  EXPECT_EQ(sols[0][1], 0.0);
  KDL::JntArray q_out = Joints({9, 9, 9, 9});
  EXPECT_EQ(solver_.CartToJntWithConf(At(0.55, 0), ConfData{}, q_out), -1);
  EXPECT_EQ(q_out, Joints({9, 9, 9, 9}));
}

TEST_F(ScaraSolver, JumpRule) {
  KDL::JntArray lower = arm_.lower;
  KDL::JntArray upper = arm_.upper;
  // Three half turns more to each side of ±π would not be needed for most rows, but 0.1 + 2π =
  // 6.383 must lie within the limits of joint 4.
  lower(3) = -3 * kPi;
  upper(3) = 3 * kPi;
  Model::ChainIkSolverPos_ZQ solver(arm_.dims, lower, upper);
  // Rows as joint index, target value, start value, code and result. For joint 4 a start at 6.5
  // turns 0.1 into 6.383, only 0.117 away; a change of 1.3 passes and 1.6 is refused. For joint 1
  // the change of 1.9 - 0.4 = 1.5 is already refused.
  zfk_test::ExpectJumpRule(solver, arm_, kPose,
                           {
                               {3, 0.1, 6.5, 0, 0.1 + kTwoPi},
                               {3, 1.6, 0.0, -1, 0},
                               {0, 1.9, 0.4, -1, 0},
                               {3, 1.3, 0.0, 0, 1.3},
                           });
}

TEST_F(ScaraSolver, JntToConfEdges) {
  // cfx is 1 when joint 2 is negative after whole turns are removed: 7.0 leaves 0.717 and gives 0.
  // The other fields count quarter turns, so 2.0 on joint 2, about 1.27 of them, gives 1.
  zfk_test::ExpectConfFields(solver_, arm_, kPose,
                             {
                                 {1, -0.5, &ConfData::cfx, 1},
                                 {1, 0.5, &ConfData::cfx, 0},
                                 {1, 7.0, &ConfData::cfx, 0},  // wrapped: 7.0 - 2π
                                 {0, kHalfPi, &ConfData::cf1, 0},
                                 {0, -kHalfPi, &ConfData::cf1, -1},
                                 {0, kHalfPi + 1e-9, &ConfData::cf1, 0},
                                 {0, kHalfPi + 1e-7, &ConfData::cf1, 1},
                                 {1, 2.0, &ConfData::cf2, 1},
                                 {3, kHalfPi + 1e-9, &ConfData::cf4, 1},  // joint 4 not snapped
                             });
  // At 0 and ±π the arm is stretched or folded and joint 2 has no side, even 1e-11 away. The call
  // returns -1, and the marker 5 shows that conf was not written.
  for (const double q2 : {1e-11, kPi, -kPi + 1e-11}) {
    ConfData conf;
    conf.cfx = 5;
    EXPECT_EQ(solver_.JntToConf(With(kPose, 1, q2), TargetAt(kPose), conf), -1);
    EXPECT_EQ(conf.cfx, 5);
  }
}

TEST_F(ScaraSolver, ConfigurationChoice) {
  ConfData conf;
  ASSERT_EQ(solver_.JntToConf(kPose, TargetAt(kPose), conf), 0);
  KDL::JntArray q_out(4);
  // Joint 2 a turn down when asked for -4 quarter turns or fewer: 1.1 - 2π counts -4.
  ConfData other = conf;
  other.cf2 = -4;
  ASSERT_EQ(solver_.CartToJntWithConf(TargetAt(kPose), other, q_out), 0);
  // 1.1 - 2π is -5.183, or -3.3 quarter turns, which counts as -4 because the count rounds down.
  EXPECT_NEAR(q_out(1), 1.1 - kTwoPi, 1e-12);
}

}  // namespace
