/*
 * First-order low-pass filtering of single values and of Cartesian poses, blending a new input
 * with the previous output. Both filters derive one gain from the sample time and the cutoff and
 * refuse invalid or non-finite input with ArgumentException. They keep no state, so the caller has
 * to store the result and hand it back as last in the next cycle.
 */
#include <Eigen/Geometry>
#include <cmath>
#include <string>

#include "errors/exception_texts.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_helpers.h"

namespace tarvo::pavlin {
namespace {

constexpr double kLowpassTwoPi = 6.283185307179586;

using RowMajorPose = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

// Tests the sample time and cutoff frequency and returns the filter's gain.
double filterGain(double sample_time, double cutoff_frequency) {
  if (!(std::isfinite(sample_time) && sample_time >= 0.0)) {
    throw ArgumentException(std::string(internal::getExceptionStr(internal::kFilterParameterText)) +
                            ": sample_time");
  }
  if (!(std::isfinite(cutoff_frequency) && cutoff_frequency > 0.0)) {
    throw ArgumentException(std::string(internal::getExceptionStr(internal::kFilterParameterText)) +
                            ": cutoff_frequency");
  }
  // 1 / (2 pi f) is the filter's time constant. With a sample time of 0.001 and a cutoff of 100 it
  // is about 0.00159, so the gain is 0.001 / 0.00259, about 0.386. A sample time of 0 gives gain
  // 0, which holds the last value.
  return sample_time / (sample_time + 1.0 / (kLowpassTwoPi * cutoff_frequency));
}

[[noreturn]] void throwNonFiniteValue() {
  throw ArgumentException(internal::getExceptionStr(internal::kNonFiniteValueText));
}

}  // namespace

double lowpassFilter(double sample_time, double value, double last, double cutoff_frequency) {
  const double gain = filterGain(sample_time, cutoff_frequency);
  if (!std::isfinite(value) || !std::isfinite(last)) throwNonFiniteValue();
  return gain * value + (1.0 - gain) * last;
}

std::array<double, 16> cartesianLowpassFilter(double sample_time,
                                              const std::array<double, 16>& pose,
                                              const std::array<double, 16>& last,
                                              double cutoff_frequency) {
  const double gain = filterGain(sample_time, cutoff_frequency);
  for (std::size_t i = 0; i < pose.size(); ++i) {
    if (!std::isfinite(pose[i]) || !std::isfinite(last[i])) throwNonFiniteValue();
  }
  // Eigen stores matrices by column by default; the row-major maps put the translation at elements
  // 3, 7 and 11.
  const Eigen::Map<const RowMajorPose> a(pose.data());
  const Eigen::Map<const RowMajorPose> b(last.data());
  const Eigen::Quaterniond qa(Eigen::Matrix3d(a.topLeftCorner<3, 3>()));
  const Eigen::Quaterniond qb(Eigen::Matrix3d(b.topLeftCorner<3, 3>()));

  std::array<double, 16> filtered{};
  Eigen::Map<RowMajorPose> result(filtered.data());
  // Blending matrix elements would not leave a rotation, so the orientation is interpolated as
  // quaternions, from last at gain 0 to pose at gain 1, along the shorter arc.
  result.topLeftCorner<3, 3>() = qb.slerp(gain, qa).normalized().toRotationMatrix();
  result.topRightCorner<3, 1>() =
      gain * a.topRightCorner<3, 1>() + (1.0 - gain) * b.topRightCorner<3, 1>();
  result.bottomRows<1>() = a.bottomRows<1>();
  return filtered;
}

}  // namespace tarvo::pavlin
