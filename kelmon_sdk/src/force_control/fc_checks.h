// Argument checks of the force-control operations. A value that is not a number fails every
// range, and infinities fail every finite bound.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

namespace tarvo::internal {

// The bound of the limits that only refuse negative values and infinity.
inline constexpr double kLargestFinite = std::numeric_limits<double>::max();

// True when every element lies in [min, max].
template <std::size_t N>
bool checkArrayRange(const std::array<double, N>& values, double min, double max);

inline bool inRange(double value, double min, double max) { return value >= min && value <= max; }

template <std::size_t N>
bool allFinite(const std::array<double, N>& values) {
  for (double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

}  // namespace tarvo::internal
