/*
 * Compares the constant-time wrapToPi with a plain loop, bit for bit, on angles around the
 * multiples of pi. Huge and non-finite angles are checked by their properties instead, because the
 * loop would not finish on 1e300 or infinity: taking 2 * kPi away leaves them unchanged.
 */
#include "kinematics/angle_wrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double kPi = 3.141592653589793;

// The reduction by repeated steps that the constant-time one replaces.
double reduceByLoop(double angle) {
  while (angle > kPi) angle -= 2 * kPi;
  while (angle < -kPi) angle += 2 * kPi;
  // The comparisons are strict, so kPi and -kPi both stay as they are.
  return angle;
}

// Comparing bits tells -0.0 from 0.0, which == does not.
uint64_t bitsOf(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

class WrapEqualsLoop : public testing::TestWithParam<double> {};

TEST_P(WrapEqualsLoop, BitForBit) {
  const double angle = GetParam();
  EXPECT_EQ(bitsOf(kinematics::wrapToPi(angle)), bitsOf(reduceByLoop(angle)))
      << std::hexfloat << angle << " -> " << kinematics::wrapToPi(angle) << " vs "
      << reduceByLoop(angle);
}

const double kJustAbovePi = std::nextafter(kPi, 4.0);
const double kJustBelowThreePi = std::nextafter(3 * kPi, 0.0);

// Each angle lies within 3 * kPi, so the loop takes at most one step: 2 * kPi + 0.5 becomes 0.5 up
// to rounding.
INSTANTIATE_TEST_SUITE_P(Table, WrapEqualsLoop,
                         testing::Values(0.0, -0.0, 1e-300, kPi, -kPi, kJustAbovePi, -kJustAbovePi,
                                         2.0, -2.0, 4.0, -4.0, 2 * kPi, -2 * kPi,
                                         std::nextafter(2 * kPi, 0.0), std::nextafter(2 * kPi, 7.0),
                                         2 * kPi + 0.5, -(2 * kPi + 0.5), 3 * kPi - 1e-9,
                                         -(3 * kPi - 1e-9), kJustBelowThreePi, -kJustBelowThreePi,
                                         0.3 + 2 * kPi, 1.0 - 2 * kPi));

TEST(WrapToPi, HugeAngleLandsInRangeAtOnce) {
  for (double angle : {1e6, -1e6, 1e300, -1e300}) {
    const double wrapped = kinematics::wrapToPi(angle);
    EXPECT_GE(wrapped, -kPi) << angle;
    EXPECT_LE(wrapped, kPi) << angle;
    // fmod is exact, so both sides are reduced by the same double 2 * kPi, not by the true period
    // of sin.
    EXPECT_NEAR(std::sin(wrapped), std::sin(std::fmod(angle, 2 * kPi)), 1e-12) << angle;
  }
}

TEST(WrapToPi, NonFiniteGivesNaN) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double angle : {kInf, -kInf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_TRUE(std::isnan(kinematics::wrapToPi(angle))) << angle;
  }
}

}  // namespace
