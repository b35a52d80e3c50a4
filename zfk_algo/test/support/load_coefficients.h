// Payload-coefficient tables of the linear inverse dynamics, from the formulas of the regressors'
// derivation (scripts/generate_regressors.py) at an arm's DH lengths.
#pragma once

#include <vector>

#include "modelling/joint_model/joint_model.h"

namespace zfk_test {

// The coefficients C_0, C_1, ... of `type` at the DH length vector `dh`; empty for a type
// without a derivation.
std::vector<double> LoadCoefficients(Model::MechUnitType type, const std::vector<double>& dh);

}  // namespace zfk_test
