// Roots of the closed-form solver's polynomial system, from its quadratic eigenproblem.
#pragma once

#include <array>

#include "kinematics/ikfast_tarvo_bounded_list.h"

namespace ikfast_tarvo::detail {

// One root of the system: tan of the half angles of joints 1, 6 and 2.
struct Triple {
  double lambda, w, u;
};

// At most one root per eigenvalue of the 16 x 16 companion matrix, in LAPACK's order of the
// eigenvalues.
using Roots = BoundedList<Triple, 16>;

// The real roots of the system of equationCoefficients (op); none when its leading matrix stays
// singular under every substitution.
Roots findRoots(const std::array<double, 72>& op);

}  // namespace ikfast_tarvo::detail
