// Reduction of an angle into [-pi, pi] in constant time.
#pragma once

#include <cmath>

namespace kinematics {

// Equals repeated subtraction (while > pi) then addition (while < -pi) of 2*pi bit for bit for
// |angle| < 3*pi: fmod is exact, and so is one further step of 2*pi in that range. pi and -pi
// stay as they are; a non-finite angle gives NaN.
inline double wrapToPi(double angle) {
  constexpr double kPi = 3.141592653589793;
  constexpr double kTwoPi = 2 * kPi;
  if (angle >= -kPi && angle <= kPi) return angle;
  double wrapped = std::fmod(angle, kTwoPi);
  if (wrapped == 0.0) return 0.0;  // fmod keeps the sign of -2*pi; the steps give +0
  if (wrapped > kPi) {
    wrapped -= kTwoPi;
  } else if (wrapped < -kPi) {
    wrapped += kTwoPi;
  }
  return wrapped;
}

}  // namespace kinematics
