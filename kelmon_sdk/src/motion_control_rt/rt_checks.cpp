/*
 * Verdicts on numbers and poses, where checkMatrix tests finiteness first and the homogeneous form
 * second, and returns 0 only for a pose that passes both.
 */
#include "motion_control_rt/rt_checks.h"

namespace tarvo::internal {
namespace {

constexpr double kUnitNormTolerance = 1e-5;

bool isUnitNorm(double a, double b, double c) {
  // A NaN norm fails, since a comparison with NaN is false.
  return std::fabs(std::sqrt(a * a + b * b + c * c) - 1.0) <= kUnitNormTolerance;
}

}  // namespace

int checkFinite(const std::vector<double>& values) {
  for (double value : values) {
    if (!std::isfinite(value)) return 1;
  }
  return 0;
}

bool isHomogeneousTransformation(const std::array<double, 16>& pose) {
  if (!(pose[12] == 0.0 && pose[13] == 0.0 && pose[14] == 0.0 && pose[15] == 1.0)) return false;
  for (int row = 0; row < 3; ++row) {
    // Row 1 reads elements 4, 5 and 6; the column loop below reads 1, 5 and 9 for column 1.
    if (!isUnitNorm(pose[4 * row], pose[4 * row + 1], pose[4 * row + 2])) return false;
  }
  for (int column = 0; column < 3; ++column) {
    if (!isUnitNorm(pose[column], pose[column + 4], pose[column + 8])) return false;
  }
  return true;
}

int checkMatrix(const std::array<double, 16>& pose) {
  if (checkFinite(pose) != 0) return 1;
  return isHomogeneousTransformation(pose) ? 0 : 1;
}

}  // namespace tarvo::internal
