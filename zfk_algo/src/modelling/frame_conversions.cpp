/*
 * Copies poses, Jacobians and joint vectors element by element between KDL objects and fixed
 * arrays. The Jacobian and joint converters take the joint count from the KDL argument even when
 * it is the output, so a JntArray must be sized to 6 or 7 before the call; a refused size is not
 * reported.
 */
#include "modelling/frame_conversions.h"

namespace {

constexpr unsigned kJacobianColumns = 7;

bool IsConvertedJointCount(unsigned count) { return count == 6 || count == 7; }

}  // namespace

void ConvertFrameArray(KDL::Frame& frame, const std::array<double, 16>& arr) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) frame.M(r, c) = arr[4 * r + c];
    frame.p(r) = arr[4 * r + 3];
  }
}

void ConvertArrayFrame(std::array<double, 16>& arr, const KDL::Frame& frame) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) arr[4 * r + c] = frame.M(r, c);
    arr[4 * r + 3] = frame.p(r);
  }
  arr[12] = 0.0;
  arr[13] = 0.0;
  arr[14] = 0.0;
  arr[15] = 1.0;
}

void ConvertArrayJacobian(std::array<double, 42>& arr, const KDL::Jacobian& jac) {
  const unsigned columns = jac.columns();
  if (!IsConvertedJointCount(columns)) return;
  for (unsigned r = 0; r < 6; ++r) {
    for (unsigned c = 0; c < kJacobianColumns; ++c) {
      // The row stride stays 7 for six joints, so row 2 starts at index 14 either way.
      arr[kJacobianColumns * r + c] = c < columns ? jac(r, c) : 0.0;
    }
  }
}

void ConvertJntArrayArray(KDL::JntArray& q, const std::array<double, 7>& arr) {
  const unsigned rows = q.rows();
  if (!IsConvertedJointCount(rows)) return;
  for (unsigned c = 0; c < rows; ++c) q(c) = arr[c];
}

void ConvertArrayJntArray(std::array<double, 7>& arr, const KDL::JntArray& q) {
  const unsigned rows = q.rows();
  if (!IsConvertedJointCount(rows)) return;
  for (unsigned c = 0; c < arr.size(); ++c) arr[c] = c < rows ? q(c) : 0.0;
}
