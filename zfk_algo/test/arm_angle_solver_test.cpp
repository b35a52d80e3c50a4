// The seven-axis solver's operations: a solution on the start's branch and turns, by robot
// configuration, nearest to a start, and the limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "arm_angle_rig.h"
#include "g3log_capture.h"

namespace {

using zfk_test::ArmAngleRig;
using zfk_test::Joints;
using zfk_test::SevenAxisTable;

// The tests build a fixture arm with its solver, turn a known joint position into a flange frame
// plus arm angle, and ask the solver for joints again. Successful results are judged by pose
// error, joint limits, branch signs or distance to the start. Failures are judged by return code
// and by an output array prefilled with 42, which shows what was written before the solver gave
// up. Random samples come from generators with fixed seeds, so each run sees the same positions.
constexpr double kPi = M_PI;
constexpr double kTwoPi = M_PI + M_PI;
constexpr double kDeg = M_PI / 180.0;

// Serves two purposes: uniform limit arrays, and output arrays with a marker value that reveals
// whether the solver wrote to them.
KDL::JntArray Filled(unsigned rows, double value) {
  KDL::JntArray q(rows);
  q.data.setConstant(value);
  return q;
}

// Moves each joint by its own uniform draw and does not clamp to the limits. Every call advances
// rng by seven draws or more for a seven-joint arm, so adding or removing a call changes all
// samples that follow in the same test.
KDL::JntArray Perturbed(const KDL::JntArray& q, std::mt19937& rng, double amplitude) {
  std::uniform_real_distribution<double> step(-amplitude, amplitude);
  KDL::JntArray seed = q;
  for (unsigned j = 0; j < q.rows(); ++j) seed(j) += step(rng);
  return seed;
}

// Both bounds count as inside. The loop runs over seven joints whatever the array sizes, so q and
// the table's limits need seven rows.
bool WithinLimits(const KDL::JntArray& q, const SevenAxisTable& table) {
  for (unsigned j = 0; j < 7; ++j) {
    if (q(j) < table.q_min(j) || q(j) > table.q_max(j)) return false;
  }
  return true;
}

// The table is taken by value, so the caller's copy keeps its limits. A limit above π, such as
// 6.0, lets joint 7 reach the same orientation on more than one turn.
SevenAxisTable WithJoint7Limit(SevenAxisTable table, double limit) {
  table.q_min(6) = -limit;
  table.q_max(6) = limit;
  return table;
}

TEST(ArmAngleCartToJnt, ReturnsThePositionWhoseFrameAndArmAngleItIsGiven) {
  for (const SevenAxisTable& table :
       {zfk_test::StandardSevenAxisTable(), zfk_test::SevenAxisTableWithoutEndSegments()}) {
    ArmAngleRig rig(table);
    std::mt19937 rng(5);
    for (int sample = 0; sample < 500; ++sample) {
      // q is the known answer: the target is derived from it, and the solver only sees q through a
      // disturbed start.
      const KDL::JntArray q = zfk_test::SampleSevenAxisJoints(rng, table, 0.05);
      const GeneralizedFrame target = rig.TargetOf(q);
      KDL::JntArray q_out(7);
      // The start is up to 0.04 rad off in each joint, yet the result must match q to 1e-10. The
      // start may therefore pick only the branch and the turns, never leak its own offsets into
      // the solution.
      ASSERT_EQ(rig.solver.CartToJnt(Perturbed(q, rng, 0.04), target, q_out), 0)
          << "sample " << sample;
      EXPECT_LT((q_out.data - q.data).cwiseAbs().maxCoeff(), 1e-10) << "sample " << sample;
      EXPECT_LT(zfk_test::PoseError(rig.arm.Flange(q_out), target.m_frame), 1e-12);
    }
  }
}

// Joint 7 starts at 3π/2 + 0.1 ≈ 4.81, which has the same orientation as about -1.47. Both lie
// within the widened ±6.0 limits, so only following the start's turn gives 4.81.
TEST(ArmAngleCartToJnt, KeepsTheTurnsOfTheStart) {
  ArmAngleRig rig(WithJoint7Limit(zfk_test::StandardSevenAxisTable(), 6.0));
  const KDL::JntArray q = Joints({0.3, 0.6, -0.4, 1.1, 0.5, 0.9, 3 * kPi / 2 + 0.1});
  KDL::JntArray q_out(7);
  ASSERT_EQ(rig.solver.CartToJnt(q, rig.TargetOf(q), q_out), 0);
  EXPECT_NEAR(q_out(6), 3 * kPi / 2 + 0.1, 1e-10);
}

// Each row gives a start, a goal and the expected code, and also how many leading joints the
// solver has written by the time it returns. That count is part of the contract checked here: some
// failures leave the output alone, others leave it partly or fully filled.
TEST(ArmAngleCartToJnt, FailureCodes) {
  const SevenAxisTable standard = zfk_test::StandardSevenAxisTable();
  SevenAxisTable equal_arms = standard;
  // These two dimensions are made equal for the folded-elbow row, whose start has joint 4 at π.
  equal_arms.dims[8] = 0.4;
  equal_arms.dims[14] = 0.4;
  const KDL::JntArray reachable = Joints({0.3, 0.6, -0.4, 1.1, 0.5, 0.9, 2.5});
  KDL::JntArray at_joint3_limit = reachable;
  // The position is still inside the limit, but by 5e-9, less than the 1e-8 margin named in the
  // case. It is refused with -6 although all seven joints are written.
  at_joint3_limit(2) = standard.q_max(2) - 5e-9;
  KDL::JntArray needs_elbow_2_1 = reachable;
  // The goal pose is computed by forward kinematics, which yields a target even though the row's
  // table limits joint 4 to 2.0.
  needs_elbow_2_1(3) = 2.1;
  // Changes joint 7 alone, so the distance from start to goal is exactly 2.5 - q7 and the other
  // six joints already agree.
  const auto with_joint7 = [&](double q7) {
    KDL::JntArray start = reachable;
    start(6) = q7;
    return start;
  };
  const double untouched = 42.0;
  // The goal has joint 7 at 2.5. Starting at 0.5 is a jump of 2.0 and gives -5; the same start one
  // turn up, about 6.78, gives -4; starting at 1.0 is a jump of 1.5 and passes. From -1.5 the
  // difference is 4.0, so the result moves down one turn to 2.5 - 2π ≈ -3.78, which fits the ±6.0
  // limits of that row.
  const struct {
    const char* name;
    SevenAxisTable table;
    KDL::JntArray start;
    KDL::JntArray goal;  // target: its flange frame and arm angle
    int result;
    int joints_written;  // 7 when the solution is complete
    double q7;           // joint 7 of the result, when written
  } cases[] = {
      {"six-row start", standard, KDL::JntArray(6), reachable, -1, 0, 0},
      {"start not finite", standard, Joints({0, 0.5, 0, NAN, 0, 0.5, 0}), reachable, -1, 0, 0},
      {"joint 4 at 0.001", standard, Joints({0.1, 0.5, 0.1, 0.001, 0.1, 0.5, 0.1}), reachable, -8,
       0, 0},
      {"folded elbow, equal arms", equal_arms, Joints({0.1, 0.5, 0.1, kPi, 0.1, 0.5, 0.1}),
       reachable, -2, 0, 0},
      {"elbow beyond joint 4", zfk_test::WithJoint4Limit(standard, 2.0), reachable, needs_elbow_2_1,
       -7, 0, 0},
      {"joint 3 within 1e-8 of its limit", standard, at_joint3_limit, at_joint3_limit, -6, 7, 2.5},
      {"jump of 2.0 from inside [-π, π]", standard, with_joint7(0.5), reachable, -5, 6, 0},
      {"jump of 2.0 from beyond π", standard, with_joint7(0.5 + kTwoPi), reachable, -4, 6, 0},
      {"jump of 1.5", standard, with_joint7(1.0), reachable, 0, 7, 2.5},
      {"difference of 4.0 taken one turn down", WithJoint7Limit(standard, 6.0), with_joint7(-1.5),
       reachable, 0, 7, 2.5 - kTwoPi},
  };
  for (const auto& c : cases) {
    ArmAngleRig rig(c.table);
    // Refilled for every case, since joints left over from an earlier row would otherwise look
    // like fresh output.
    KDL::JntArray q_out = Filled(7, untouched);
    EXPECT_EQ(rig.solver.CartToJnt(c.start, rig.TargetOf(c.goal), q_out), c.result) << c.name;
    // Checks the written and the unwritten joints alike. After a joint 7 jump, joints 1 to 6 hold
    // new values while joint 7 still holds 42, so a caller must not use the array without looking
    // at the code.
    for (unsigned j = 0; j < 7; ++j) {
      if (static_cast<int>(j) < c.joints_written) {
        EXPECT_NE(q_out(j), untouched) << c.name << " joint " << j + 1;
      } else {
        EXPECT_EQ(q_out(j), untouched) << c.name << " joint " << j + 1;
      }
    }
    if (c.joints_written == 7) {
      EXPECT_NEAR(q_out(6), c.q7, 1e-9) << c.name;
    }
  }
}

TEST(ArmAngleCartToJnt, OutOfReach) {
  ArmAngleRig rig(zfk_test::StandardSevenAxisTable());
  KDL::JntArray q_out = Filled(7, 42.0);
  // This target is made directly from a position, because no joint position of the arm leads to
  // it; the arm angle is simply set to 0.
  const GeneralizedFrame far(KDL::Frame(KDL::Vector(1.5, 0.2, 0.3)), 0.0);
  // Out of reach has its own code, -3, distinct from the -7 given when the elbow would pass joint
  // 4's limit.
  EXPECT_EQ(rig.solver.CartToJnt(Joints({0.3, 0.6, -0.4, 1.1, 0.5, 0.9, 0.2}), far, q_out), -3);
  EXPECT_EQ(q_out(0), 42.0);
}

TEST(ArmAngleCartToJnt, LimitFailureNamesTheJointAndLogsTheSolution) {
  const SevenAxisTable table = zfk_test::StandardSevenAxisTable();
  ArmAngleRig rig(table);
  KDL::JntArray q = Joints({0.3, 0.6, -0.4, 1.1, 0.5, 0.9, 0.2});
  q(2) = table.q_max(2) - 5e-9;
  KDL::JntArray q_out(7);
  // The capture has to exist before the solver call, or the record would be missed.
  g3log_test::G3logCapture capture;
  ASSERT_EQ(rig.solver.CartToJnt(q, rig.TargetOf(q), q_out), -6);
  // The text says that axis 3 is out of its motion range. Joints are counted from 1 here, so index
  // 2 appears as 3.
  EXPECT_EQ(rig.solver.GetErrorText(), "第3轴超出运动范围, ");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].function, testing::HasSubstr("CartToJnt"));
  EXPECT_THAT(lines[0].file,
              testing::EndsWith("src/modelling/kinematics/chainiksolverpos_7dof.cpp"));
  // Only the leading numbers of the start and of the limits are pinned; the rest of each row may
  // be anything on one line. The limits 2.96706 and 2.0944 are 170° and 120° in radians.
  EXPECT_THAT(lines[0].text,
              testing::MatchesRegex("curJnt_origin = \n\\[0\\.3, 0\\.6, [^\n]*\\]\n"
                                    "AxisScope = \n\\[0, 0, 0, 0, 0, 0, 0\\]\n"
                                    "curJntPose after map to -KDL::PI~KDL::PI = \n\\[[^\n]*\\]\n"
                                    "OutJointPose_temp = \n\\[[^\n]*\\]\n"
                                    "Limit = \n\\[-2\\.96706, -2\\.0944, [^\n]*\\]\n"
                                    "~\n\\[2\\.96706, 2\\.0944, [^\n]*\\]\n"
                                    "OutJointPose = \n\\[[^\n]*\\]\n\n?"));
}

// No start is given to this operation. The configuration derived from q stands in for it and must
// be enough to choose the branch and the quadrant of joint 7.
TEST(ArmAngleCartToJntWithConf, SolvesOnTheBranchAndQuadrantOfTheConfiguration) {
  const SevenAxisTable table = zfk_test::StandardSevenAxisTable();
  ArmAngleRig rig(table);
  std::mt19937 rng(11);
  for (int sample = 0; sample < 300; ++sample) {
    const KDL::JntArray q = zfk_test::SampleSevenAxisJoints(rng, table, 0.02);
    const GeneralizedFrame target = rig.TargetOf(q);
    ConfData conf;
    ASSERT_EQ(rig.solver.JntToConf(q, target, conf), 0);
    KDL::JntArray q_out(7);
    ASSERT_EQ(rig.solver.CartToJntWithConf(target, conf, q_out), 0) << "sample " << sample;
    EXPECT_LT(zfk_test::PoseError(rig.arm.Flange(q_out), target.m_frame), 1e-9);
    EXPECT_TRUE(WithinLimits(q_out, table)) << q_out.data.transpose();
    // The signs of joints 2, 4 and 6 identify the branch, so they must survive the round trip even
    // where the joint values differ.
    for (const unsigned j : {1u, 3u, 5u}) EXPECT_EQ(q_out(j) < 0, q(j) < 0) << "joint " << j + 1;
    const double quarter = 1.5707963268948966;
    // A difference of one quadrant is allowed because matching accepts joint 7 slightly outside
    // the requested one. For instance, -0.01 is accepted for quadrant 0 while floor(-0.01 / (π/2))
    // is -1.
    EXPECT_LE(std::fabs(std::floor(q_out(6) / quarter) - conf.cf7), 1.0);
  }
}

TEST(ArmAngleCartToJntWithConf, NoAdmissibleCandidate) {
  ArmAngleRig rig(zfk_test::StandardSevenAxisTable());
  const KDL::JntArray q = Joints({0.3, 0.6, -0.4, 1.1, 0.5, 0.9, 0.2});
  ConfData conf;
  rig.solver.JntToConf(q, rig.TargetOf(q), conf);
  // Quadrant 7 begins at 7·π/2 ≈ 11.0, whereas an angle in [-π, π] raised by one turn ends at 3π ≈
  // 9.42.
  conf.cf7 = 7;  // a quadrant joint 7 cannot reach within one turn
  KDL::JntArray q_out = Filled(7, 42.0);
  g3log_test::G3logCapture capture;
  EXPECT_EQ(rig.solver.CartToJntWithConf(rig.TargetOf(q), conf, q_out), -1);
  EXPECT_EQ(q_out(0), 42.0);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, "res[0] == false and res[1] == false");
  // An output array of the wrong size gives the same -1 as a failed search, so the code alone does
  // not tell the two apart.
  KDL::JntArray six(6);
  EXPECT_EQ(rig.solver.CartToJntWithConf(rig.TargetOf(q), conf, six), -1);
}

TEST(ArmAngleCartToJntWithConf, Joint7Quadrant) {
  // Quadrant n covers n·π/2 to (n + 1)·π/2. With cf7 = 4 that is 6.28 to 7.85, so 0.5 is raised to
  // 6.78 and matches. With cf7 = -1 the range is -1.57 to 0; 0.5 is lowered to -5.78 and misses
  // it.
  const struct {
    int cf7;
    double q7;
    bool matches;
    double q7_after;
  } cases[] = {
      {0, -0.01, true, -0.01},         // within 1° of quadrant 0
      {4, 0.5, true, 0.5 + kTwoPi},    // one turn up
      {-4, 0.5, true, 0.5 - kTwoPi},   // one turn down
      {-1, 0.5, false, 0.5 - kTwoPi},  // one turn is too far; stays shifted
      {1, 1.5707963268948966 + 0.5, true, 1.5707963268948966 + 0.5},
  };
  for (const auto& c : cases) {
    KDL::JntArray q = Joints({0, 0, 0, 0, 0, 0, c.q7});
    ConfData conf;
    conf.cf7 = c.cf7;
    EXPECT_EQ(zfk_test::ArmAngleSolverPeer::MatchJoint7Quadrant(q, conf), c.matches) << c.cf7;
    // The joint array is changed in place even when the match fails, so after false it no longer
    // holds the original joint 7.
    EXPECT_DOUBLE_EQ(q(6), c.q7_after) << c.cf7;
  }
}

// The arguments are a validity flag and a margin for each of two candidates, and the result is the
// index of the winner or -1 when neither is valid. An invalid candidate loses whatever its margin:
// 0.0 with false is beaten by 9.0 with true.
TEST(ArmAngleCartToJntWithConf, SmallerMarginWinsAndTheSecondTakesATie) {
  using Peer = zfk_test::ArmAngleSolverPeer;
  EXPECT_EQ(Peer::PreferSmallerMargin(true, 3.0, true, 3.0), 1);
  EXPECT_EQ(Peer::PreferSmallerMargin(true, 2.0, true, 3.0), 0);
  EXPECT_EQ(Peer::PreferSmallerMargin(true, 3.0, true, 2.0), 1);
  EXPECT_EQ(Peer::PreferSmallerMargin(true, 3.0, false, 0.0), 0);
  EXPECT_EQ(Peer::PreferSmallerMargin(false, 0.0, true, 9.0), 1);
  EXPECT_EQ(Peer::PreferSmallerMargin(false, 0.0, false, 0.0), -1);
}

TEST(ArmAngleCartToJntNearest, FindsTheNearestSolutionWithTheArmAngle) {
  const SevenAxisTable table = zfk_test::StandardSevenAxisTable();
  ArmAngleRig rig(table);
  std::mt19937 rng(17);
  for (int sample = 0; sample < 200; ++sample) {
    const KDL::JntArray q = zfk_test::SampleSevenAxisJoints(rng, table, 0.05);
    const GeneralizedFrame target = rig.TargetOf(q);
    const KDL::JntArray start = Perturbed(q, rng, 0.1);
    KDL::JntArray q_out(7);
    ASSERT_EQ(rig.solver.CartToJntNearest(start, target, q_out), 0) << "sample " << sample;
    EXPECT_LT(zfk_test::PoseError(rig.arm.Flange(q_out), target.m_frame), 1e-9);
    double psi = NAN;
    ASSERT_TRUE(rig.solver.JntToArmAngle(q_out, psi));
    // The difference is wrapped first, so that angles just either side of ±π count as close.
    EXPECT_NEAR(zfk_test::AngleDifference(psi, target.m_psi), 0.0, 1e-4);
    EXPECT_TRUE(WithinLimits(q_out, table));
    // q itself is a candidate, so the answer is at least as near.
    EXPECT_LE(zfk_test::ArmAngleSolverPeer::JntDistance(q_out, start),
              zfk_test::ArmAngleSolverPeer::JntDistance(q, start) + 1e-9);
  }
}

TEST(ArmAngleCartToJntNearest, Failures) {
  const SevenAxisTable standard = zfk_test::StandardSevenAxisTable();
  const KDL::JntArray q = Joints({0.3, 0.6, -0.4, 2.1, 0.5, 0.9, 0.2});
  {
    // Joint 4 of the goal is 2.1, above this rig's limit of 2.0. This operation reports that as
    // -8, while CartToJnt uses -7 for the elbow limit, so codes have to be read per operation.
    ArmAngleRig rig(zfk_test::WithJoint4Limit(standard, 2.0));
    KDL::JntArray q_out = Filled(7, 42.0);
    EXPECT_EQ(rig.solver.CartToJntNearest(q, rig.TargetOf(q), q_out), -8);
    EXPECT_EQ(rig.solver.GetErrorText(), "第4轴超出运动范围, ");
    EXPECT_EQ(q_out(0), 42.0);
  }
  ArmAngleRig rig(standard);
  KDL::JntArray reachable = q;
  reachable(3) = 1.1;
  KDL::JntArray q_out = Filled(7, 42.0);
  // The target can be reached, but a start with every joint at 20 rad is refused with the general
  // code -1, as are a six-row start and a target out of reach.
  EXPECT_EQ(rig.solver.CartToJntNearest(Filled(7, 20.0), rig.TargetOf(reachable), q_out), -1);
  EXPECT_EQ(q_out(0), 42.0);
  EXPECT_EQ(rig.solver.CartToJntNearest(Filled(6, 0.0), rig.TargetOf(reachable), q_out), -1);
  const GeneralizedFrame far(KDL::Frame(KDL::Vector(1.5, 0.2, 0.3)), 0.0);
  EXPECT_EQ(rig.solver.CartToJntNearest(q, far, q_out), -1);
  EXPECT_EQ(q_out(0), 42.0);
}

TEST(ArmAngleSolverLimits, SetJntLimitsClampsJoint4AndRefusesOtherSizes) {
  const SevenAxisTable standard = zfk_test::StandardSevenAxisTable();
  ArmAngleRig rig(standard);
  // The bounds of ±3.5 exceed π for every joint, yet only joint 4 is cut back to ±π.
  KDL::JntArray lower = Filled(7, -3.5);
  KDL::JntArray upper = Filled(7, 3.5);
  ASSERT_TRUE(rig.solver.SetJntLimits(lower, upper));
  for (unsigned j = 0; j < 7; ++j) {
    EXPECT_EQ(rig.solver.Lower()(j), j == 3 ? -kPi : -3.5) << j;
    EXPECT_EQ(rig.solver.Upper()(j), j == 3 ? kPi : 3.5) << j;
  }
  EXPECT_FALSE(rig.solver.SetJntLimits(Filled(6, -1.0), Filled(6, 1.0)));
  EXPECT_FALSE(rig.solver.SetJntLimits(Filled(7, -1.0), Filled(6, 1.0)));
  // A refused call must leave the earlier limits in place, including the clamped joint 4.
  EXPECT_EQ(rig.solver.Lower()(0), -3.5);
  EXPECT_EQ(rig.solver.Upper()(3), kPi);

  // The constructor keeps limits as given.
  ArmAngleRig wide(zfk_test::WithJoint4Limit(standard, 3.5));
  EXPECT_EQ(wide.solver.Upper()(3), 3.5);
}

TEST(ArmAngleSolverLimits, OperationsRefuseLimitArraysWithoutSevenRows) {
  SevenAxisTable table = zfk_test::StandardSevenAxisTable();
  table.q_min = Filled(6, -2.0);
  table.q_max = Filled(6, 2.0);
  // The constructor accepts six-row limits without complaint; the size is checked when an
  // operation runs, which then returns -1 before writing to its output.
  ArmAngleRig rig(table);
  const KDL::JntArray q = Joints({0.3, 0.6, -0.4, 1.1, 0.5, 0.9, 0.2});
  const GeneralizedFrame target = rig.TargetOf(q);
  KDL::JntArray q_out = Filled(7, 42.0);
  EXPECT_EQ(rig.solver.CartToJnt(q, target, q_out), -1);
  EXPECT_EQ(rig.solver.CartToJntWithConf(target, ConfData{}, q_out), -1);
  EXPECT_EQ(rig.solver.CartToJntNearest(q, target, q_out), -1);
  EXPECT_EQ(q_out(0), 42.0);
  double range[2] = {42.0, 42.0};
  // No return value is checked for this call, so the unchanged marker is what shows that it did
  // nothing.
  rig.solver.GetArmAngleRange(q, range);
  EXPECT_EQ(range[0], 42.0);
  // Seven-row limits repair it.
  ASSERT_TRUE(rig.solver.SetJntLimits(Filled(7, -2.0), Filled(7, 2.0)));
  EXPECT_EQ(rig.solver.CartToJnt(q, target, q_out), 0);
}

TEST(ArmAngleSolverInterface, OperationsItDoesNotProvide) {
  ArmAngleRig rig(zfk_test::StandardSevenAxisTable());
  IkSolutions sols;
  EXPECT_EQ(rig.solver.InverseKinematics(GeneralizedFrame(KDL::Frame(), 0.0), sols), -1);
  EXPECT_TRUE(sols.empty());
  KDL::JntArray q_out(7);
  EXPECT_EQ(rig.solver.NearestSolution(q_out, GeneralizedFrame(KDL::Frame(), 0.0), q_out), -100);
  double psi = 5.0;
  // A refused conversion leaves psi as it was, so the caller has to check the returned bool.
  EXPECT_FALSE(rig.solver.JntToArmAngle(KDL::JntArray(6), psi));
  EXPECT_EQ(psi, 5.0);
}

}  // namespace
