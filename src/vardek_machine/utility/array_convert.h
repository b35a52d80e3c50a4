// Conversion of fixed-size value arrays to vectors.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orvis::arm_control::machine::utility {

template <uint16_t N>
std::vector<double> ArrayToVector(const std::array<double, N>& values) {
  return std::vector<double>(values.begin(), values.end());
}

}  // namespace orvis::arm_control::machine::utility
