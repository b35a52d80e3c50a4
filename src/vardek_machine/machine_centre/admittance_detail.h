// Helpers of the admittance controller's sources, open to its tests.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vardek_machine/utility/array_convert.h"
#include "vardek_machine/utility/clock.h"

namespace orvis::arm_control::machine::force_control::detail {

// Calls of updateData between two periodic log blocks; the first call logs.
constexpr int32_t kLogPeriod = 1500;

// lo <= value <= hi; false for NaN.
inline bool inRange(const float& value, float lo, float hi) { return lo <= value && value <= hi; }

using utility::ArrayToVector;
using utility::GetNow;

// Each component clamped to [-limit, limit].
Eigen::Matrix<float, 6, 1> LimitAcc(const Eigen::Matrix<float, 6, 1>& values, float limit);

// Replaces the file at `path` with the YAML map {joints: [row, ...]} ("{}" without rows). A
// symbolic link at `path` or a missing directory is an ERROR line naming the file; never throws.
void SaveCmd(const std::vector<std::array<double, 7>>& rows, const std::string& path);

}  // namespace orvis::arm_control::machine::force_control::detail
