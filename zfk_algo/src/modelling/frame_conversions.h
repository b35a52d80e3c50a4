// Poses, Jacobians and joint vectors between orocos-kdl types and fixed arrays of doubles.
//
// A pose array is the homogeneous 4x4 transform in row-major order (translation in metres,
// last row 0 0 0 1). A Jacobian array is a 6x7 matrix in row-major order (rows 0-2 linear,
// 3-5 angular, column c for joint c). A joint array holds joint c at index c.
#pragma once

#include <array>

#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>

// Reads indices 0-11; the last row (12-15) is not read.
void ConvertFrameArray(KDL::Frame& frame, const std::array<double, 16>& arr);
// Writes all 16 indices, the last row as 0 0 0 1.
void ConvertArrayFrame(std::array<double, 16>& arr, const KDL::Frame& frame);

// The converters below act on 7 or 6 joints (column 6, or index 6, becomes 0 for 6) and leave
// their output unchanged for any other size.
void ConvertArrayJacobian(std::array<double, 42>& arr, const KDL::Jacobian& jac);
void ConvertJntArrayArray(KDL::JntArray& q, const std::array<double, 7>& arr);
void ConvertArrayJntArray(std::array<double, 7>& arr, const KDL::JntArray& q);
