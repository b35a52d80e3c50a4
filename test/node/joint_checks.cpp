/*
 * Compares two joint vectors element by element.
 */
#include "joint_checks.h"

#include <cmath>
#include <cstddef>

namespace node_test {

bool Near(const std::vector<double>& a, const std::vector<double>& b, double tolerance) {
  if (a.size() != b.size()) return false;
  for (std::size_t j = 0; j < a.size(); ++j) {
    // Negated so that a NaN difference counts as not near.
    if (!(std::fabs(a[j] - b[j]) <= tolerance)) return false;
  }
  return true;
}

}  // namespace node_test
