// Roots of the closed-form solver's polynomial system, from its quadratic eigenproblem.
#pragma once

#include <array>
#include <vector>

namespace ikfast_tarvo::detail {

// One root of the system: tan of the half angles of joints 1, 6 and 2.
struct Triple {
  double lambda, w, u;
};

// The real roots of the system of equationCoefficients (op), at most one per eigenvalue of its
// 16 x 16 companion matrix, in LAPACK's order of the eigenvalues; none when the leading matrix
// stays singular under every substitution.
std::vector<Triple> findRoots(const std::array<double, 72>& op);

}  // namespace ikfast_tarvo::detail
