// Local and full inverse kinematics of ArmIK6DOF on chosen poses.
#include "kinematics/arm_ik_6dof.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/stream_capture.h"

namespace {

using Joints = std::vector<double>;

constexpr double kTwoPi = 2 * 3.141592653589793;
constexpr char kNoCandidate[] = "----------无有效解1--------------------------------\n";
// Matches the no-solution lines of every number, so a count of it includes those counted by
// kNoCandidate.
constexpr char kNoSolutionPrefix[] = "----------无有效解";

const Joints kReference = {0.3, -0.5, 1.0, 1.0, 0.5, 0.0};
const Joints kZeros(6, 0.0);

// Uses a default-constructed arm, so the poses fit only solvers that keep the default DH table.
Eigen::Matrix4d fkOf(const Joints& q) {
  return ArmIK6DOF().computeFk(q[0], q[1], q[2], q[3], q[4], q[5]);
}

// The joint index starts at 0: with(kReference, 3, 0.0115) moves q4 from 1.0 to 1.0115. The vector
// is taken by value, so the shared constants stay unchanged.
Joints with(Joints q, size_t joint, double delta) {
  q[joint] += delta;
  return q;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The size check returns early, which keeps the loop from indexing past the shorter vector.
void expectNear(const Joints& actual, const Joints& expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < actual.size(); ++k) {
    EXPECT_NEAR(actual[k], expected[k], tolerance) << "joint " << k + 1;
  }
}

// One solve and the output it must leave. failed_attempts minus no_candidate_lines gives the
// attempts that found candidates but accepted none: 3 - 0 = 3 for Joint2OffBeyondAcceptance, 3 - 3
// = 0 for OutOfReach.
struct LocalCase {
  const char* name;
  Eigen::Matrix4d pose;
  Joints seed;
  bool solved;
  Joints expected;      // the result when solved; the seed is kept otherwise
  int failed_attempts;  // attempts that wrote a no-solution line
  int no_candidate_lines;
};

class LocalSolve : public testing::TestWithParam<LocalCase> {};

TEST_P(LocalSolve, FindsTheNearestSolutionOrKeepsTheSeed) {
  const LocalCase& c = GetParam();
  ArmIK6DOF ik;
  Joints q = c.seed;
  std::string output;
  bool solved = false;
  {
    // The capture lasts only for this block, so its text is copied out before the block ends.
    test_support::StreamCapture capture(std::cout);
    solved = ik.tarvoKinematicsIK_Fast(c.pose, q);
    output = capture.Text();
  }
  EXPECT_EQ(solved, c.solved);
  if (c.solved) {
    expectNear(q, c.expected, 1e-6);
  } else {
    // Compared exactly, without a tolerance: a failed solve may not touch the seed at all.
    EXPECT_EQ(q, c.seed);
  }
  EXPECT_EQ(count(output, kNoSolutionPrefix), c.failed_attempts) << output;
  EXPECT_EQ(count(output, kNoCandidate), c.no_candidate_lines) << output;
}

// Only the height changes. The rotation and the last row stay valid, so the solver has to search
// and fail rather than reject the pose as malformed.
Eigen::Matrix4d outOfReach() {
  Eigen::Matrix4d pose = fkOf(kZeros);
  pose(2, 3) = 5.0;
  return pose;
}

// The pairs of close offsets bracket the solver's limits. Joint 4 off by 0.0115 is found on the
// third attempt and 0.0125 on none, so the widest window ends between them. Joint 2 off by 0.29 is
// accepted at once, while 0.31 yields candidates that are all refused. A seed one turn up, 0.3 +
// kTwoPi on joint 1, must come back on that same turn and not as 0.3.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalSolve,
    testing::Values(LocalCase{"ExactSeed", fkOf(kReference), kReference, true, kReference, 0, 0},
                    LocalCase{"SeedOneTurnUp", fkOf(kReference), with(kReference, 0, kTwoPi), true,
                              with(kReference, 0, kTwoPi), 0, 0},
                    LocalCase{"SeedOneTurnDownOnJoint6", fkOf(kReference),
                              with(kReference, 5, -kTwoPi), true, with(kReference, 5, -kTwoPi), 0,
                              0},
                    LocalCase{"Joint4OffFoundByThirdAttempt", fkOf(kReference),
                              with(kReference, 3, 0.0115), true, kReference, 2, 2},
                    LocalCase{"Joint4OffBeyondEveryWindow",
                              fkOf(kReference),
                              with(kReference, 3, 0.0125),
                              false,
                              {},
                              3,
                              3},
                    LocalCase{"Joint2OffWithinAcceptance", fkOf(kReference),
                              with(kReference, 1, 0.29), true, kReference, 0, 0},
                    LocalCase{"Joint2OffBeyondAcceptance",
                              fkOf(kReference),
                              with(kReference, 1, 0.31),
                              false,
                              {},
                              3,
                              0},
                    // q4 = 0 and a vertical approach axis: the degenerate wrist formulas.
                    LocalCase{"Zeros", fkOf(kZeros), kZeros, true, kZeros, 0, 0},
                    LocalCase{"OutOfReach", outOfReach(), kZeros, false, {}, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalSolve, FarCandidatesAreListedInDegrees) {
  ArmIK6DOF ik;
  Joints q = with(kReference, 1, 0.31);
  test_support::StreamCapture capture(std::cout);
  ik.tarvoKinematicsIK_Fast(fkOf(kReference), q);
  const std::string output = capture.Text();
  // rfind from position 0 can match only at the start, so the header has to be the first thing
  // written.
  EXPECT_EQ(output.rfind("----------无有效解2--------------------------------\n q1:  ", 0), 0)
      << output;
  // q3 of the reference is 1.0 rad, which is 57.2958 degrees.
  EXPECT_NE(output.find(" q3:  57.29"), std::string::npos) << output;
}

TEST(LocalSolve, SeedOfOtherThanSixValuesIsRefusedSilently) {
  ArmIK6DOF ik;
  for (const Joints& seed : {Joints(5, 0.0), Joints(7, 0.0), Joints{}}) {
    Joints q = seed;
    test_support::StreamCapture capture(std::cout);
    EXPECT_FALSE(ik.tarvoKinematicsIK_Fast(fkOf(kZeros), q));
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(q, seed);
  }
  // The seed is refused before the pose is stored, so the target of this new solver is still zero.
  EXPECT_TRUE(ik.getTargetPose().isZero(0.0));
}

TEST(LocalSolve, NonFiniteSeedIsRefusedUntouched) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf}) {
    for (size_t joint : {size_t{0}, size_t{3}, size_t{5}}) {
      ArmIK6DOF ik;
      Joints q = kReference;
      q[joint] = bad;
      EXPECT_FALSE(ik.tarvoKinematicsIK_Fast(fkOf(kReference), q)) << bad << " at " << joint;
      for (size_t k = 0; k < q.size(); ++k) {
        // NaN does not equal itself, so the bad entry is compared through isnan and the others
        // exactly.
        if (k == joint) {
          EXPECT_EQ(std::isnan(q[k]), std::isnan(bad));
        } else {
          EXPECT_EQ(q[k], kReference[k]);
        }
      }
    }
  }
}

TEST(LocalSolve, HugeSeedReturnsAndKeepsTheSeed) {
  ArmIK6DOF ik;
  // 1e6 rad is about 159,155 turns away from the reference.
  const Joints seed(6, 1e6);
  Joints q = seed;
  test_support::StreamCapture capture(std::cout);
  EXPECT_FALSE(ik.tarvoKinematicsIK_Fast(fkOf(kReference), q));
  EXPECT_EQ(q, seed);
}

// A pose whose o axis is horizontal (oz = 0) while nz is not: q6 chosen so that
// oz = -sin(q6) * R05(2,0) + cos(q6) * R05(2,1) vanishes.
TEST(LocalSolve, HorizontalOAxis) {
  ArmIK6DOF ik;
  Joints q = {0.4, -0.3, 0.8, 0.9, 0.7, 0.0};
  const Eigen::Matrix4d wrist = fkOf(q);
  // With q6 = 0 the first two columns of wrist are those of R05. This angle has a sine
  // proportional to R05(2,1) and a cosine proportional to R05(2,0), so the two terms of oz cancel,
  // while nz becomes the length of the pair.
  q[5] = std::atan2(wrist(2, 1), wrist(2, 0));
  Eigen::Matrix4d pose = fkOf(q);
  ASSERT_LT(std::abs(pose(2, 1)), 1e-15);
  ASSERT_GT(std::abs(pose(2, 0)), 0.1);
  // Clears the rounding residue, so the solver meets an oz of exactly zero.
  pose(2, 1) = 0.0;

  Joints solved = q;
  ASSERT_TRUE(ik.tarvoKinematicsIK_Fast(pose, solved));
  expectNear(solved, q, 1e-6);
}

// The pose is a dynamic matrix because a Matrix4d could not hold the wrong shapes.
struct BadPoseCase {
  const char* name;
  Eigen::MatrixXd pose;
};

class BadPose : public testing::TestWithParam<BadPoseCase> {};

TEST_P(BadPose, BothEntryPointsThrowAndChangeNothing) {
  ArmIK6DOF ik;
  const Eigen::Matrix4d previous = fkOf(kReference);
  // A known target and a list that is not empty give the checks below something to lose if a
  // refused pose were stored or the list cleared.
  ik.setTargetPose(previous);
  Joints q = kReference;
  EXPECT_THROW(ik.tarvoKinematicsIK_Fast(GetParam().pose, q), std::invalid_argument);
  EXPECT_EQ(q, kReference);

  std::vector<Joints> solutions = {kZeros};
  EXPECT_THROW(ik.kinematicsIK_All(GetParam().pose, solutions), std::invalid_argument);
  EXPECT_EQ(solutions, std::vector<Joints>{kZeros});
  EXPECT_EQ(ik.getTargetPose(), previous);
}

// The shape is right and only the corner is wrong, since a rigid transform ends in 0 0 0 1. This
// case passes only if the values are checked as well as the size.
Eigen::MatrixXd lastRowTwo() {
  Eigen::MatrixXd pose = fkOf(kZeros);
  pose(3, 3) = 2.0;
  return pose;
}

INSTANTIATE_TEST_SUITE_P(Table, BadPose,
                         testing::Values(BadPoseCase{"ThreeByFour",
                                                     Eigen::MatrixXd(fkOf(kZeros)).topRows(3)},
                                         BadPoseCase{"FourByFive", Eigen::MatrixXd::Identity(4, 5)},
                                         BadPoseCase{"Empty", Eigen::MatrixXd()},
                                         BadPoseCase{"LastRowTwo", lastRowTwo()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FullSolve, FindsTheReferenceAmongSeveralAndAppends) {
  ArmIK6DOF ik;
  std::vector<Joints> solutions = {kZeros};
  ASSERT_TRUE(ik.kinematicsIK_All(fkOf(kReference), solutions));
  // One entry was there before the call, so more than two means at least two new solutions.
  ASSERT_GT(solutions.size(), 2u);
  EXPECT_EQ(solutions.front(), kZeros);

  int matches = 0;
  for (size_t i = 1; i < solutions.size(); ++i) {
    ASSERT_EQ(solutions[i].size(), 6u);
    double worst = 0.0;
    for (size_t k = 0; k < 6; ++k)
      worst = std::max(worst, std::abs(solutions[i][k] - kReference[k]));
    // All six joints have to agree within 1e-6; the same solution reported twice would make the
    // count 2.
    if (worst < 1e-6) ++matches;
  }
  EXPECT_EQ(matches, 1);  // duplicates are removed
}

TEST(FullSolve, OutOfReachLeavesTheListAlone) {
  ArmIK6DOF ik;
  std::vector<Joints> solutions = {kReference};
  // Unlike a malformed pose, one that cannot be reached gives false and does not throw.
  EXPECT_FALSE(ik.kinematicsIK_All(outOfReach(), solutions));
  EXPECT_EQ(solutions, std::vector<Joints>{kReference});
}

}  // namespace
