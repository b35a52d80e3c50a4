// The transform library's math: roll-pitch-yaw both ways, slerp, and moving a pose by a
// stamped transform.
#include <gtest/gtest.h>

#include <cmath>

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/utils.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"

namespace {

// Checks rotation math against values known in advance: conversion between angles, quaternion and
// matrix, interpolation between two rotations, and a stamped transform applied to a pose. The
// angle and interpolation tests are table-driven, one named test per row, and the body reads its
// row through GetParam. FromRpy builds the inputs and the expected rotations. ExpectSameRotation
// compares without regard to sign, while the interpolation test compares component by component,
// because there the sign of the result matters too.
constexpr double kPi = 3.141592653589793;

tf2::Quaternion FromRpy(double roll, double pitch, double yaw) {
  tf2::Quaternion q;
  q.setRPY(roll, pitch, yaw);
  return q;
}

// Two quaternions of one rotation differ at most in sign.
void ExpectSameRotation(const tf2::Quaternion& actual, const tf2::Quaternion& expected) {
  // Between unit quaternions the dot product is the cosine of half the angle between the
  // rotations, so both arguments must have length 1. The cosine is flat near 1: a tolerance of
  // 1e-9 still admits about 9e-5 rad of difference.
  EXPECT_NEAR(std::abs(actual.dot(expected)), 1.0, 1e-9)
      << actual.x() << " " << actual.y() << " " << actual.z() << " " << actual.w();
}

struct RpyCase {
  const char* name;
  double roll, pitch, yaw;
  bool gimbal_lock;  // roll and yaw are then not recovered one by one
};

class RollPitchYaw : public ::testing::TestWithParam<RpyCase> {};

TEST_P(RollPitchYaw, RoundTrip) {
  const RpyCase& row = GetParam();
  const tf2::Quaternion q = FromRpy(row.roll, row.pitch, row.yaw);
  EXPECT_NEAR(q.length(), 1.0, 1e-12);
  double roll = 0, pitch = 0, yaw = 0;
  tf2::Matrix3x3(q).getRPY(roll, pitch, yaw);
  // Looser than the checks on roll and yaw, because arcsine is steep near ±π/2: an error of 1e-16
  // in its argument already moves the angle by about 1.4e-8.
  EXPECT_NEAR(pitch, row.pitch, 1e-6);
  ExpectSameRotation(FromRpy(roll, pitch, yaw), q);
  // The matrix is built from the angles directly here, so its own setRPY and getRotation are
  // checked against the quaternion's setRPY.
  tf2::Matrix3x3 matrix;
  matrix.setRPY(row.roll, row.pitch, row.yaw);
  tf2::Quaternion from_matrix;
  matrix.getRotation(from_matrix);
  ExpectSameRotation(from_matrix, q);
  // At an exact lock, roll 0.3 and yaw 0.2 with pitch π/2 come back as roll 0.1 and yaw 0, so
  // comparing them one by one would fail.
  if (row.gimbal_lock) return;
  EXPECT_NEAR(roll, row.roll, 1e-9);
  EXPECT_NEAR(yaw, row.yaw, 1e-9);
  EXPECT_NEAR(tf2::getYaw(q), row.yaw, 1e-9);
  EXPECT_NEAR(tf2::getYaw(tf2::toMsg(q)), row.yaw, 1e-9);
  // The second solution mirrors pitch and gives the same rotation.
  tf2::Matrix3x3(q).getRPY(roll, pitch, yaw, 2);
  // For a pitch of -0.7 this is π + 0.7, about 3.84. Roll and yaw each move by π as well, which is
  // why only the whole rotation is compared next.
  EXPECT_NEAR(pitch, kPi - row.pitch, 1e-9);
  ExpectSameRotation(FromRpy(roll, pitch, yaw), q);
}

// Rows without gimbal lock need roll and yaw between -π and π and pitch inside ±π/2, or the angles
// come back as an equivalent set and the direct comparisons fail. The lambda supplies the test
// names, which must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Tf2, RollPitchYaw,
                         ::testing::Values(RpyCase{"Identity", 0, 0, 0, false},
                                           RpyCase{"YawOnly", 0, 0, 2.0, false},
                                           RpyCase{"AllThree", 0.3, -0.7, 1.1, false},
                                           RpyCase{"LargeAngles", -2.5, 1.2, 3.0, false},
                                           RpyCase{"PitchUp", 0.3, kPi / 2, 0.2, true},
                                           RpyCase{"PitchDown", 0.3, -kPi / 2, -0.4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SlerpCase {
  const char* name;
  tf2::Quaternion from, to;
  double t;
  tf2::Quaternion expected;
};

class Slerp : public ::testing::TestWithParam<SlerpCase> {};

TEST_P(Slerp, Interpolates) {
  const SlerpCase& row = GetParam();
  const tf2::Quaternion result = tf2::slerp(row.from, row.to, row.t);
  EXPECT_NEAR(result.x(), row.expected.x(), 1e-12);
  EXPECT_NEAR(result.y(), row.expected.y(), 1e-12);
  EXPECT_NEAR(result.z(), row.expected.z(), 1e-12);
  EXPECT_NEAR(result.w(), row.expected.w(), 1e-12);
}

// In the opposite-sign row the second weight takes the sign of the negative cosine, so -q counts
// as q and the result keeps the sign of `from`. At t = 1 the weights are 0 and 1, which leaves the
// target.
INSTANTIATE_TEST_SUITE_P(
    Tf2, Slerp,
    ::testing::Values(
        SlerpCase{"HalfWay", FromRpy(0, 0, 0), FromRpy(0, 0, kPi / 2), 0.5, FromRpy(0, 0, kPi / 4)},
        // The negated target is the same rotation: the shorter arc still passes 45°.
        SlerpCase{"ShorterArc", FromRpy(0, 0, 0), -FromRpy(0, 0, kPi / 2), 0.5,
                  FromRpy(0, 0, kPi / 4)},
        SlerpCase{"EqualGivesFirst", FromRpy(0.1, 0.2, 0.3), FromRpy(0.1, 0.2, 0.3), 0.7,
                  FromRpy(0.1, 0.2, 0.3)},
        SlerpCase{"OppositeSignGivesFirst", FromRpy(0.1, 0.2, 0.3), -FromRpy(0.1, 0.2, 0.3), 0.4,
                  FromRpy(0.1, 0.2, 0.3)},
        SlerpCase{"Ends", FromRpy(0, 0, 0.2), FromRpy(0, 0, 1.0), 1.0, FromRpy(0, 0, 1.0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tf2, DoTransformMovesThePoseAndTakesTheTransformsHeader) {
  geometry_msgs::msg::PoseStamped in;
  in.header.frame_id = "not_the_child";  // not checked
  in.header.stamp.sec = 5;
  in.pose.position.x = 1;
  in.pose.orientation = tf2::toMsg(FromRpy(0, 0, kPi / 4));
  geometry_msgs::msg::TransformStamped transform;
  transform.header.frame_id = "arm_base_link";
  transform.header.stamp.sec = 9;
  transform.child_frame_id = "map";
  transform.transform.translation.z = 1;
  transform.transform.rotation = tf2::toMsg(FromRpy(0, 0, kPi / 2));

  geometry_msgs::msg::PoseStamped out;
  tf2::doTransform(in, out, transform);
  EXPECT_EQ(out.header, transform.header);
  // The quarter turn about Z takes (1, 0, 0) to (0, 1, 0), and the translation lifts it to (0, 1,
  // 1).
  EXPECT_NEAR(out.pose.position.x, 0, 1e-12);
  EXPECT_NEAR(out.pose.position.y, 1, 1e-12);
  EXPECT_NEAR(out.pose.position.z, 1, 1e-12);
  tf2::Quaternion orientation;
  tf2::convert(out.pose.orientation, orientation);
  // The turns add up: 45° of the pose plus 90° of the transform give 135°.
  ExpectSameRotation(orientation, FromRpy(0, 0, 3 * kPi / 4));
}

}  // namespace
