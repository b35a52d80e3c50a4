// Solution records, the Eigen wrappers and the scalar guards of the closed-form solver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kinematics/ikfast_guards.h"
#include "kinematics/ikfast_solution.h"
#include "kinematics/ikfast_tarvo_wrapper.h"
#include "support/stream_capture.h"

namespace {

using Entry = ikfast::IkSingleDOFSolutionBase<double>;
using test_support::StreamCapture;

// Builds a record for one joint. An index byte of 255 means "not used", so by default the record
// stands for a single variant; giving a second index makes it stand for two. The free-parameter
// fields keep their defaults, which makes value the joint angle itself.
Entry entry(double value, unsigned char count, unsigned char index, unsigned char second = 255) {
  Entry e;
  e.foffset = value;
  e.maxsolutions = count;
  e.indices[0] = index;
  e.indices[1] = second;
  return e;
}

// Joints 0 and 3 are the ones with more than one possible solution, so they alone contribute to
// the solution numbers; joint 0 carries two indices.
std::vector<Entry> sixJoints() {
  return {entry(0.1, 16, 5, 9), entry(0.2, 1, 0), entry(0.3, 1, 0),
          entry(0.4, 2, 1),     entry(0.5, 1, 0), entry(0.6, 1, 0)};
}

TEST(IkFastRecords, SolutionIndicesNumberEachVariant) {
  const ikfast::IkSolution<double> solution(sixJoints(), {});
  std::vector<unsigned int> indices;
  solution.GetSolutionIndices(indices);
  // The number is built from the last joint to the first, multiplying by the count and adding the
  // index. Joint 3 gives 0·2 + 1 = 1, then joint 0 gives 1·16 + 5 = 21 and, for its second index,
  // 1·16 + 9 = 25.
  EXPECT_THAT(indices, testing::ElementsAre(21u, 25u));
}

struct ValidateCase {
  Entry joint;
  const char* message;
};

TEST(IkFastRecords, ValidateNamesTheFirstBadJoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each row breaks one rule in an otherwise valid record. An index equal to the count is already
  // out of range, because indices start at 0.
  const ValidateCase cases[] = {
      {entry(0, 255, 0), "max solutions for joint 2 not initialized"},
      {entry(0, 2, 2), "index >= max solutions for joint 2"},
      {entry(0, 2, 0, 3), "2nd index >= max solutions for joint 2"},
      {entry(nan, 1, 0), "foffset for joint 2 was not finite"},
  };
  for (const ValidateCase& c : cases) {
    std::vector<Entry> joints = sixJoints();
    // Joint numbers in the messages are zero-based, so this is the third joint.
    joints[2] = c.joint;
    const ikfast::IkSolution<double> solution(joints, {});
    try {
      solution.Validate();
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_NO_THROW(ikfast::IkSolution<double>(sixJoints(), {}).Validate());
}

TEST(IkFastRecords, FreeValueIsWrapped) {
  std::vector<Entry> joints = {entry(3.0, 1, 0), entry(0.25, 1, 0)};
  // Ties joint 0 to free parameter 0: its angle becomes foffset + fmul · free. Joint 1 has no free
  // parameter and returns its offset unchanged.
  joints[0].freeind = 0;
  joints[0].fmul = 2.0;
  const ikfast::IkSolution<double> solution(joints, {0});
  std::vector<double> values;
  solution.GetSolution(values, {1.0});
  ASSERT_EQ(values.size(), 2u);
  // 3 + 2·1 = 5 lies above pi, so one full turn is taken off, giving about -1.283.
  EXPECT_NEAR(values[0], 5.0 - 6.283185307179586, 1e-15);
  EXPECT_DOUBLE_EQ(values[1], 0.25);
  solution.GetSolution(values, {-3.0 - 3.141592653589793 / 2});
  // The other side: 3 + 2·(-3 - pi/2) is about -6.142, below -pi, so a full turn is added and the
  // result is about 0.142.
  EXPECT_NEAR(values[0], 3.0 - 6.0 - 3.141592653589793 + 6.283185307179586, 1e-15);
}

TEST(IkFastRecords, ListCountsAndRefusesAnIndexAtTheCount) {
  ikfast::IkSolutionList<double> list;
  // AddSolution returns the position of the new entry, which is what GetSolution expects.
  EXPECT_EQ(list.AddSolution(sixJoints(), {}), 0u);
  EXPECT_EQ(list.AddSolution(sixJoints(), {}), 1u);
  EXPECT_EQ(list.GetNumSolutions(), 2u);
  EXPECT_EQ(list.GetSolution(1).GetDOF(), 6);
  try {
    list.GetSolution(2);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "GetSolution index is invalid");
  }
  list.Clear();
  EXPECT_EQ(list.GetNumSolutions(), 0u);
}

TEST(IkFastRecords, PrintLayouts) {
  std::vector<Entry> joints = {entry(0.5, 2, 1)};
  ikfast::IkSolutionList<double> list;
  list.AddSolution(joints, {3});
  StreamCapture capture(std::cout);
  list.Print();
  // The index bytes must print as numbers, not as characters; unused ones appear as 255. The -1 is
  // the default for a joint without a free parameter.
  EXPECT_EQ(capture.Text(),
            "Solution 0:\n===========\n0: (R, -1), (0.5, 0), 2 (1, 255, 255, 255, 255, ) \n"
            "vfree = 3, \n");
}

TEST(IkFastWrapper, FkRefusesAWrongJointCount) {
  IkFastTarvo solver;
  for (std::size_t count : {5u, 7u}) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Constant(7.0);
    StreamCapture capture(std::cerr);
    EXPECT_FALSE(solver.ikfastComputeFk(std::vector<double>(count, 0.0), pose));
    EXPECT_EQ(capture.Text(), "[ikfastComputeFk] Joint number mismatch!\n");
    EXPECT_TRUE(pose.isApprox(Eigen::Matrix4d::Constant(7.0)));
  }
}

TEST(IkFastWrapper, IkAppendsToTheSolutions) {
  IkFastTarvo solver;
  const std::vector<double> q = {0.3, -0.4, 0.9, 1.1, -0.7, 0.2};
  Eigen::Matrix4d pose;
  ASSERT_TRUE(solver.ikfastComputeFk(q, pose));
  // pose was declared without initial values, so the wrapper itself must fill in the bottom row.
  EXPECT_DOUBLE_EQ(pose(3, 3), 1.0);
  // The row of nines is a marker: results must go behind what the caller already has. The search
  // below therefore starts at index 1.
  std::vector<std::vector<double>> solutions = {{9, 9, 9, 9, 9, 9}};
  ASSERT_TRUE(solver.ikfastComputeIk(pose, solutions));
  ASSERT_GT(solutions.size(), 1u);
  EXPECT_THAT(solutions[0], testing::Each(9.0));
  bool found = false;
  for (std::size_t i = 1; i < solutions.size(); ++i) {
    double worst = 0;
    // Plain differences are enough because every value in q lies well inside (-pi, pi), away from
    // the wrap.
    for (int j = 0; j < 6; ++j) worst = std::max(worst, std::fabs(solutions[i][j] - q[j]));
    found = found || worst < 1e-6;
  }
  EXPECT_TRUE(found);
}

TEST(IkFastGuards, AcosAndAtan2) {
  EXPECT_DOUBLE_EQ(ikfast_tarvo::IKacos(1.00000005), 0.0);
  // Rounding may push a cosine slightly past 1, so a small overshoot is clamped while 1.1 throws.
  // The literal is the solver's own shortened pi, about 3e-15 off the true value and too far for
  // EXPECT_DOUBLE_EQ to accept the full constant.
  EXPECT_DOUBLE_EQ(ikfast_tarvo::IKacos(-1.00000005), 3.14159265358979);
  try {
    ikfast_tarvo::IKacos(1.1);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), testing::StartsWith("ikfast exception: "));
    EXPECT_THAT(e.what(), testing::EndsWith(": IKacos: Assertion 'f > -1 - IKFAST_SINCOS_THRESH "
                                            "&& f < 1 + IKFAST_SINCOS_THRESH' failed"));
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(ikfast_tarvo::IKatan2(nan, nan), std::runtime_error);
  // One NaN argument is tolerated and maps to a fixed angle, pi/2 for the first and 0 for the
  // second; two of them throw.
  EXPECT_DOUBLE_EQ(ikfast_tarvo::IKatan2(nan, 1.0), 1.5707963267949);
  EXPECT_DOUBLE_EQ(ikfast_tarvo::IKatan2(1.0, nan), 0.0);
  // When both arguments are near zero the direction is undefined, and zero to a negative power
  // would divide by zero. These variants report that through valid and do not throw.
  EXPECT_FALSE(ikfast_tarvo::IKatan2WithCheck(5e-8, 1e-7).valid);
  EXPECT_FALSE(ikfast_tarvo::IKPowWithIntegerCheck(0.0, -1).valid);
}

}  // namespace
