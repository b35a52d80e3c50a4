// The polynomial system of the closed-form solver.
#pragma once

#include <array>

#include "kinematics/ikfast_tarvo_model.h"

namespace ikfast_tarvo::detail {

// The 72 coefficients of four equations in 1, u, w, uw, w^2, uw^2 (u = tan(q2 / 2), w =
// tan(q6 / 2)), quadratic in lambda = tan(q1 / 2): 24 for lambda^0, 24 for lambda^1, 24 for
// lambda^2, six per equation. Their common roots are the arm's joint-1, joint-2 and joint-6
// values for the target.
std::array<double, 72> equationCoefficients(const Target& t);

}  // namespace ikfast_tarvo::detail
