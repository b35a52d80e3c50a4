/*
 * Pins down the first-order low-pass filters for a scalar and for a row-major 4x4 pose. The gain
 * behind the expected numbers is dt / (dt + 1 / (2π·cutoff)), and the scalar output is last +
 * gain·(value − last). Refusals are compared by their full exception text, which is why the tests
 * that check them set the language to English first.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_helpers.h"
#include "support/language_scope.h"

namespace lowpass_filter_test {

using tarvo::pavlin::cartesianLowpassFilter;
using tarvo::pavlin::lowpassFilter;
using Pose = std::array<double, 16>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const std::string kParameterText =
    "invalidArguments: Lowpass-filter: input data is negative, infinite or NaN";
const std::string kValueText =
    "invalidArguments: lowpass-filter: input value to be filtered is infinite NaN.";

// The ArgumentException text of `call`, or "" when it returns.
std::string argumentErrorOf(const std::function<void()>& call) {
  // Another exception type is not caught here, so it fails the test instead of passing for a
  // refusal.
  try {
    call();
  } catch (const tarvo::ArgumentException& error) {
    return error.what();
  }
  return "";
}

Pose poseOf(const Eigen::Isometry3d& iso) {
  Pose pose;
  // Eigen stores matrices by columns by default; the RowMajor map makes the translation land in
  // elements 3, 7 and 11.
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(pose.data()) = iso.matrix();
  return pose;
}

TEST(LowpassFilterTest, ValuesAndRefusals) {
  kelmon_test::LanguageScope english(kelmon_test::kEnglish);
  struct Case {
    double sampleTime, value, last, cutoff;
    double expected;  // when no error
    std::string error;
  };
  // The gain at 1 ms and 100 Hz is 0.6283 / 1.6283 ≈ 0.38587; a sample time of zero gives gain 0,
  // so the last value 2.0 comes back. Rows with two bad inputs fix the order of the checks: sample
  // time, then cutoff, then the values.
  const Case cases[] = {
      {0.001, 1.0, 0.0, 100.0, 0.3858695, ""},
      {0.001, 1.0, 0.0, 10.0, 0.0591174, ""},
      {0.0, 5.0, 2.0, 10.0, 2.0, ""},
      {-0.001, 1.0, 0.0, 10.0, 0, kParameterText + ": sample_time"},
      {kNaN, 1.0, 0.0, 10.0, 0, kParameterText + ": sample_time"},
      {kInf, 1.0, 0.0, 10.0, 0, kParameterText + ": sample_time"},
      {-0.001, kNaN, 0.0, 0.0, 0, kParameterText + ": sample_time"},
      {0.001, 1.0, 0.0, 0.0, 0, kParameterText + ": cutoff_frequency"},
      {0.001, 1.0, 0.0, kInf, 0, kParameterText + ": cutoff_frequency"},
      {0.001, kNaN, 0.0, 0.0, 0, kParameterText + ": cutoff_frequency"},
      {0.001, kNaN, 0.0, 10.0, 0, kValueText},
      {0.001, 1.0, kNaN, 10.0, 0, kValueText},
      {0.001, -kInf, 0.0, 10.0, 0, kValueText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.sampleTime << " " << c.value << " " << c.last << " " << c.cutoff);
    double result = 0;
    EXPECT_EQ(
        argumentErrorOf([&] { result = lowpassFilter(c.sampleTime, c.value, c.last, c.cutoff); }),
        c.error);
    if (c.error.empty()) {
      EXPECT_NEAR(result, c.expected, 5e-8);
    }
  }
}

TEST(LowpassFilterTest, PoseFilterRefusesAsTheScalarOne) {
  kelmon_test::LanguageScope english(kelmon_test::kEnglish);
  const Pose identity = poseOf(Eigen::Isometry3d::Identity());
  Pose broken = identity;
  // Element 7 is the y translation, so the finite check has to cover more than the rotation part.
  broken[7] = kNaN;
  EXPECT_EQ(argumentErrorOf([&] { cartesianLowpassFilter(-1.0, identity, identity, 1.0); }),
            kParameterText + ": sample_time");
  EXPECT_EQ(argumentErrorOf([&] { cartesianLowpassFilter(0.001, identity, identity, 0.0); }),
            kParameterText + ": cutoff_frequency");
  EXPECT_EQ(argumentErrorOf([&] { cartesianLowpassFilter(0.001, broken, identity, 1.0); }),
            kValueText);
  EXPECT_EQ(argumentErrorOf([&] { cartesianLowpassFilter(0.001, identity, broken, 1.0); }),
            kValueText);
}

TEST(LowpassFilterTest, IdenticalPosesPassUnchanged) {
  Eigen::Isometry3d iso(Eigen::AngleAxisd(2.1, Eigen::Vector3d(1, -2, 0.5).normalized()));
  iso.translation() << 0.4, -0.3, 0.9;
  const Pose pose = poseOf(iso);
  const Pose filtered = cartesianLowpassFilter(0.001, pose, pose, 10.0);
  for (std::size_t i = 0; i < pose.size(); ++i) EXPECT_NEAR(filtered[i], pose[i], 1e-12) << i;
}

TEST(LowpassFilterTest, GainOneHalfGoesHalfWayInRotationAndTranslation) {
  const double kPi = std::acos(-1.0);
  Eigen::Isometry3d last(Eigen::AngleAxisd(0.8, Eigen::Vector3d(0.3, 1, -0.4).normalized()));
  last.translation() << 0.3, -0.1, 0.5;
  const Eigen::Vector3d direction = Eigen::Vector3d(1, 2, -2).normalized();
  Eigen::Isometry3d next = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()) * last;
  // The left-multiplied turn also rotated the translation, so it is overwritten to keep the two
  // parts independent.
  next.translation() = last.translation() + 0.2 * direction;
  Eigen::Isometry3d expected = Eigen::AngleAxisd(kPi / 4, Eigen::Vector3d::UnitZ()) * last;
  expected.translation() = last.translation() + 0.1 * direction;

  // With a cutoff of 1/(2π) Hz the time constant is 1 s, equal to the sample time: the gain is 1 /
  // (1 + 1) = 0.5, hence 45° of the 90° and 0.1 of the 0.2.
  const Pose filtered = cartesianLowpassFilter(1.0, poseOf(next), poseOf(last), 1.0 / (2 * kPi));
  const Pose wanted = poseOf(expected);
  for (std::size_t i = 0; i < wanted.size(); ++i) EXPECT_NEAR(filtered[i], wanted[i], 1e-12) << i;
}

}  // namespace lowpass_filter_test
