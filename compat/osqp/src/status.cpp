/*
 * Translates status values into text and stores value and text together. Changing a status through
 * SetStatus keeps the two fields of OSQPInfo in agreement.
 */
#include "status.h"

#include <cstdio>

namespace admm_qp {

const char* StatusText(c_int status_val) {
  switch (status_val) {
    case OSQP_SOLVED:
      return "solved";
    case OSQP_SOLVED_INACCURATE:
      return "solved inaccurate";
    case OSQP_PRIMAL_INFEASIBLE:
      return "primal infeasible";
    case OSQP_PRIMAL_INFEASIBLE_INACCURATE:
      return "primal infeasible inaccurate";
    case OSQP_DUAL_INFEASIBLE:
      return "dual infeasible";
    case OSQP_DUAL_INFEASIBLE_INACCURATE:
      return "dual infeasible inaccurate";
    case OSQP_MAX_ITER_REACHED:
      return "maximum iterations reached";
    case OSQP_TIME_LIMIT_REACHED:
      return "run time limit reached";
    case OSQP_NON_CVX:
      return "problem non convex";
    case OSQP_SIGINT:
      return "interrupted";
    // OSQP_UNSOLVED ends here, together with any value not listed above.
    default:
      return "unsolved";
  }
}

void SetStatus(OSQPInfo& info, c_int status_val) {
  info.status_val = status_val;
  // Copies into the array inside info, cutting at its size and always terminating.
  std::snprintf(info.status, sizeof info.status, "%s", StatusText(status_val));
}

}  // namespace admm_qp
