// Texts of the solver status values.
#pragma once

#include "osqp.h"

namespace admm_qp {

const char* StatusText(c_int status_val);

// Sets info's status value and text.
void SetStatus(OSQPInfo& info, c_int status_val);

}  // namespace admm_qp
