/*
 * Checks that every element of an array lies in a closed range.
 */
#include "force_control/fc_checks.h"

namespace tarvo::internal {

template <std::size_t N>
bool checkArrayRange(const std::array<double, N>& values, double min, double max) {
  for (double value : values) {
    if (!inRange(value, min, max)) return false;
  }
  return true;
}

// The template body is visible only here, so any further array size needs its own line or linking
// fails.
template bool checkArrayRange(const std::array<double, 5>&, double, double);
template bool checkArrayRange(const std::array<double, 6>&, double, double);
template bool checkArrayRange(const std::array<double, 7>&, double, double);

}  // namespace tarvo::internal
