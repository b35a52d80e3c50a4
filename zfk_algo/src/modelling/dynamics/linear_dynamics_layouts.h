// Per-type data of the linear inverse dynamics: joint count, parameter-set lengths, the first
// block's size, the payload coefficients expected, how gravity enters, the Coulomb sign rule,
// the closed-form regressor and where a flange payload enters the parameters.
#pragma once

#include <vector>

#include "modelling/joint_model/joint_model.h"

namespace Model {

enum class LoadQuantity { kMass, kMx, kMy, kMz, kIxx, kIyy, kIzz, kIxy, kIxz, kIyz };

// sign · C[coefficient] · quantity; a negative coefficient index stands for 1.
struct LoadTerm {
  LoadQuantity quantity;
  int coefficient;
  double sign = 1.0;
};

// Terms added to one entry of the with-friction set (and to the entry of the same parameter in
// the friction-free set, when the type has one).
struct LoadEntry {
  int wf_index;
  std::vector<LoadTerm> terms;
};

enum class GravityInput {
  kWhole,    // the solver's gravity vector
  kZOnly,    // (0, 0, g_z)
  kSignOfZ,  // (0, 0, ±9.81) by the sign of g_z beyond 1e-10
};

enum class CoulombSign {
  kExactZero,      // 0 only at exactly 0
  kBeyondEpsilon,  // 0 within ±1e-10
};

// Fills the n × P inertial columns (row-major) from n joint positions, velocities and
// accelerations, the DH length vector and the gravity vector (m/s², base frame).
using InertialRegressor = void (*)(const double* q, const double* qd, const double* qdd,
                                   const double* dh, const double* gravity, double* y);

struct TypeLayout {
  MechUnitType type;
  unsigned joints;
  int wf_length;
  int nf_length;  // 0: the type has no friction-free set
  unsigned first_block;
  unsigned coefficients;
  GravityInput gravity;
  CoulombSign coulomb;
  InertialRegressor regressor;
  std::vector<LoadEntry> load;

  // Inertial parameters per set, and the with-friction index of inertial parameter k.
  int InertialCount() const { return static_cast<int>(first_block + 7 * (joints - 1)); }
  int WithFrictionIndex(int inertial) const;
  // The friction-free index of a with-friction inertial index.
  int NoFrictionIndex(int wf_index) const;
  // With-friction index of joint j's viscous friction; Coulomb and offset follow it.
  int FrictionIndex(unsigned joint) const { return static_cast<int>(10 * joint + first_block); }
};

// The layout of a type, or null when the type has no linear dynamics.
const TypeLayout* FindTypeLayout(MechUnitType type);

}  // namespace Model
