// Closed-form inertial regressors, one per arm type, written by scripts/generate_regressors.py.
// Each fills the n × P inertial columns row by row (see linear_dynamics_layouts.h for the
// signature); the parameter each column multiplies is listed in the generator.
#pragma once

namespace Model::regressors {

void Collaborative6(const double* q, const double* qd, const double* qdd, const double* dh,
                    const double* gravity, double* y);

}  // namespace Model::regressors
