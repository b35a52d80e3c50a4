/*
 * Copies joint values between plain double arrays and KDL joint arrays, whose rows lie
 * contiguously in memory and can be copied through a raw pointer.
 */
#include "model/kdl_arrays.h"

#include <algorithm>

namespace tarvo::internal {

KDL::JntArray doublesToKdlArray(const double* first, std::size_t count, std::size_t size) {
  // The constructor zero-fills, which is what leaves rows beyond `count` at zero.
  KDL::JntArray array(static_cast<unsigned>(size == 0 ? count : size));
  copyToKdlArray(first, count, array);
  return array;
}

void copyToKdlArray(const double* first, std::size_t count, KDL::JntArray& out) {
  std::copy(first, first + count, out.data.data());
}

int kdlArrayToDoubles(const KDL::JntArray& array, double* first, std::size_t count) {
  if (array.rows() < count) return 1;
  std::copy(array.data.data(), array.data.data() + count, first);
  return 0;
}

}  // namespace tarvo::internal
