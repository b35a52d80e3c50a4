// Finiteness and homogeneous-transformation tests of real-time command values and frames.
// Each returns its verdict and never throws.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tarvo::internal {

// 0 when every element is finite, 1 otherwise.
template <std::size_t N>
int checkFinite(const std::array<double, N>& values) {
  for (double value : values) {
    if (!std::isfinite(value)) return 1;
  }
  return 0;
}

// 0 when every element is finite (an empty vector too), 1 otherwise.
int checkFinite(const std::vector<double>& values);

// True when the bottom row of the row-major 4x4 pose is exactly 0, 0, 0, 1 and every row and
// column of its rotation block has a norm within 1e-5 of 1. Orthogonality and the sign of the
// determinant are not tested.
bool isHomogeneousTransformation(const std::array<double, 16>& pose);

// 0 when the pose is finite and homogeneous, 1 otherwise.
int checkMatrix(const std::array<double, 16>& pose);

}  // namespace tarvo::internal
