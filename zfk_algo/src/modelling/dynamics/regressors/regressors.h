// Closed-form inertial regressors, one per arm type, written by scripts/generate_regressors.py.
// Each fills the n × P inertial columns row by row (see linear_dynamics_layouts.h for the
// signature); the parameter each column multiplies is listed in the generator.
#pragma once

namespace Model::regressors {

// Type 1; reads a_1, a_2, a_3 (shoulder, upper arm, elbow offset), d_4, d_6 and the z
// component of gravity.
void SphericalWrist6(const double* q, const double* qd, const double* qdd, const double* dh,
                     const double* gravity, double* y);
// Type 2; reads dh[1] (upper arm), dh[9] (forearm), dh[10] (the offset of the arm plane along
// joints 2 to 4), dh[11] (d_5) and dh[5] (d_6, the flange along joint 6), and the z component of
// gravity.
void OffsetWrist6(const double* q, const double* qd, const double* qdd, const double* dh,
                  const double* gravity, double* y);
// Type 10; reads a_2, d_4, d_6 and the z component of gravity.
void Collaborative6(const double* q, const double* qd, const double* qdd, const double* dh,
                    const double* gravity, double* y);
// Type 16; reads a_2, d_4, d_5, d_6.
void General6(const double* q, const double* qd, const double* qdd, const double* dh,
              const double* gravity, double* y);
// Type 17: type 16 with joint 2 offset by d_2 along its axis.
void General6WithOffset(const double* q, const double* qd, const double* qdd, const double* dh,
                        const double* gravity, double* y);
// Type 9; reads d_3, d_5, d_7.
void ArmAngle7(const double* q, const double* qd, const double* qdd, const double* dh,
               const double* gravity, double* y);

}  // namespace Model::regressors
