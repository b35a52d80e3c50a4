// Pose, Jacobian and joint-array conversions.
#include <gtest/gtest.h>

#include <random>

#include "modelling/frame_conversions.h"

namespace {

// No tolerance: the conversions copy numbers, so a difference in the last bit already counts as a
// failure.
bool ExactlyEqual(const KDL::Frame& a, const KDL::Frame& b) {
  for (int r = 0; r < 3; ++r) {
    if (a.p(r) != b.p(r)) return false;
    for (int c = 0; c < 3; ++c) {
      if (a.M(r, c) != b.M(r, c)) return false;
    }
  }
  return true;
}

TEST(FrameConversions, IdentityLayout) {
  std::array<double, 16> arr;
  // Neither 0 nor 1, so an entry the conversion skipped would show.
  arr.fill(7.0);
  ConvertArrayFrame(arr, KDL::Frame::Identity());
  // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix.
  for (size_t i = 0; i < arr.size(); ++i) {
    EXPECT_EQ(arr[i], i % 5 == 0 ? 1.0 : 0.0) << "index " << i;
  }
  // Starts away from identity so that both rotation and position have to be overwritten.
  KDL::Frame frame(KDL::Rotation::RPY(0.1, 0.2, 0.3), KDL::Vector(1, 2, 3));
  ConvertFrameArray(frame, arr);
  EXPECT_TRUE(ExactlyEqual(frame, KDL::Frame::Identity()));
}

TEST(FrameConversions, RandomFrameRoundTripsAndLastRowIsNotRead) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (int trial = 0; trial < 5; ++trial) {
    const KDL::Frame original(KDL::Rotation::RPY(angle(rng), angle(rng), angle(rng)),
                              KDL::Vector(angle(rng), angle(rng), angle(rng)));
    std::array<double, 16> arr;
    ConvertArrayFrame(arr, original);
    // The layout is row by row: position in the fourth column, at 3, 7 and 11. Index 6 is row 1,
    // column 2; stored by columns it would hold M(2, 1) instead.
    EXPECT_EQ(arr[3], original.p.x());
    EXPECT_EQ(arr[7], original.p.y());
    EXPECT_EQ(arr[11], original.p.z());
    EXPECT_EQ(arr[6], original.M(1, 2));
    // Spoils the last row after the conversion; `back` can equal the original only if these
    // entries do not affect it.
    arr[12] = 5.0;
    arr[15] = -2.0;
    KDL::Frame back;
    ConvertFrameArray(back, arr);
    EXPECT_TRUE(ExactlyEqual(back, original));
  }
}

// `converted` false means that the conversions must leave their destination as it was.
struct JointCountCase {
  unsigned joints;
  bool converted;
};

class JointCountConversions : public testing::TestWithParam<JointCountCase> {};

TEST_P(JointCountConversions, JacobianAndJointArrays) {
  const auto [joints, converted] = GetParam();
  KDL::Jacobian jac(joints);
  KDL::JntArray q(joints);
  for (unsigned c = 0; c < joints; ++c) {
    q(c) = 0.5 + c;
    // Gives every entry its own value, such as 13 for row 1, column 2, and none equals 0 or the
    // fill of -1, so swapped, padded and untouched entries can be told apart.
    for (unsigned r = 0; r < 6; ++r) jac(r, c) = 10.0 * r + c + 1.0;
  }

  std::array<double, 42> jac_arr;
  jac_arr.fill(-1.0);
  ConvertArrayJacobian(jac_arr, jac);
  for (unsigned r = 0; r < 6; ++r) {
    for (unsigned c = 0; c < 7; ++c) {
      // The array has seven columns whatever the joint count, so row 2, column 3 is at 17. Six
      // joints leave column 6, which must be zeroed; five joints leave the fill.
      const double expected = !converted ? -1.0 : c < joints ? jac(r, c) : 0.0;
      EXPECT_EQ(jac_arr[7 * r + c], expected) << "row " << r << " column " << c;
    }
  }

  std::array<double, 7> q_arr;
  q_arr.fill(-1.0);
  ConvertArrayJntArray(q_arr, q);
  for (unsigned c = 0; c < 7; ++c) {
    const double expected = !converted ? -1.0 : c < joints ? q(c) : 0.0;
    EXPECT_EQ(q_arr[c], expected) << "index " << c;
  }

  const std::array<double, 7> source = {9, 8, 7, 6, 5, 4, 3};
  // Starts as q, whose values end in .5, so none can be mistaken for a whole number from `source`.
  // With six joints the last source value goes unused.
  KDL::JntArray filled = q;
  ConvertJntArrayArray(filled, source);
  for (unsigned c = 0; c < joints; ++c) EXPECT_EQ(filled(c), converted ? source[c] : q(c));
}

// Five joints lie just below the supported counts, six need padding and seven fill the arrays.
INSTANTIATE_TEST_SUITE_P(FiveSixSeven, JointCountConversions,
                         testing::Values(JointCountCase{5, false}, JointCountCase{6, true},
                                         JointCountCase{7, true}));

}  // namespace
