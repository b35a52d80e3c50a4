// Progress lines on standard output for the verbose setting.
#pragma once

#include "osqp.h"
#include "problem.h"

namespace admm_qp {

void PrintHeader(const Problem& problem, const OSQPSettings& settings);
void PrintCheck(c_int iter, double objective, double primal, double dual, double rho);
void PrintSummary(const OSQPInfo& info);

}  // namespace admm_qp
