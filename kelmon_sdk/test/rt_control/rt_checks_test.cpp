/*
 * Checks the tests applied to poses and numbers, and the probe for the host's byte order.
 * checkMatrix and checkFinite return 0 for acceptable input and 1 otherwise, while
 * isHomogeneousTransformation answers with a bool. The table runs each row-major pose through both
 * pose checks to show where they differ.
 */
#include "motion_control_rt/rt_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "network/binary_io.h"

namespace rt_checks_test {

using namespace tarvo::internal;
using Pose = std::array<double, 16>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Pose kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Pose withElement(std::size_t index, double value, Pose pose = kIdentity) {
  pose[index] = value;
  return pose;
}

TEST(RtChecksTest, HomogeneousTransformations) {
  struct Case {
    const char* name;
    Pose pose;
    bool homogeneous;
    int checkMatrixResult;
  };
  // Rows of unit norm whose first column is not: (1, 0, 0), (0, 1, 0), (0.6, 0, 0.8).
  const Pose unitRowsLongColumn = {1, 0, 0, 0, 0, 1, 0, 0, 0.6, 0, 0.8, 0, 0, 0, 0, 1};
  // The bottom row must match exactly, while the norms may be off by about 1e-5: 1.000009 passes
  // and 1.00002 does not. Only checkMatrix looks at the translation, so a NaN or infinity there
  // passes the first check and fails the second.
  const Case cases[] = {
      {"identity", kIdentity, true, 0},
      {"element 15 at 0.999999", withElement(15, 0.999999), false, 1},
      {"element 12 not zero", withElement(12, 1e-12), false, 1},
      {"NaN in the bottom row", withElement(14, kNaN), false, 1},
      {"row norm 1.00002", withElement(0, 1.00002), false, 1},
      {"row norm 1.000009", withElement(0, 1.000009), true, 0},
      {"unit rows, long column", unitRowsLongColumn, false, 1},
      {"NaN translation", withElement(7, kNaN), true, 1},
      {"infinite translation", withElement(3, kInf), true, 1},
      {"reflection", withElement(10, -1.0), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isHomogeneousTransformation(c.pose), c.homogeneous);
    EXPECT_EQ(checkMatrix(c.pose), c.checkMatrixResult);
  }
}

TEST(RtChecksTest, FiniteValues) {
  // An empty vector counts as finite.
  EXPECT_EQ(checkFinite(std::vector<double>{}), 0);
  EXPECT_EQ(checkFinite(std::vector<double>{1.0, -2.0, 1e300}), 0);
  EXPECT_EQ(checkFinite(std::vector<double>{1.0, kInf}), 1);
  EXPECT_EQ(checkFinite(std::vector<double>{kNaN, 1.0}), 1);
  EXPECT_EQ(checkFinite(kIdentity), 0);
  EXPECT_EQ(checkFinite(withElement(9, -kInf)), 1);
  EXPECT_EQ(checkFinite(std::array<double, 7>{0, 0, 0, 0, 0, 0, kNaN}), 1);
}

TEST(RtChecksTest, ByteOrderProbeFollowsTheHost) {
  const bool hostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  // Starts from the wrong answer, so the test passes only if initEndian really writes the flag.
  isLittleEndian = !hostLittle;
  initEndian();
  EXPECT_EQ(isLittleEndian.load(), hostLittle);
}

}  // namespace rt_checks_test
