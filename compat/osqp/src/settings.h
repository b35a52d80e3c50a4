// Default and admissible solver settings.
#pragma once

#include "osqp.h"

namespace admm_qp {

// True when every setting lies in its admissible range (see osqp.h).
bool ValidSettings(const OSQPSettings* settings);

}  // namespace admm_qp
