/*
 * Builds the start point, lays the caller's settings over liblbfgs's defaults and runs the solver,
 * whose callbacks supply value and gradient and record the iteration number straight into the
 * result.
 */
#include "liblbfgs_direct.h"

#include <lbfgs.h>

#include "rosenbrock.h"

namespace {

lbfgsfloatval_t Evaluate(void*, const lbfgsfloatval_t* x, lbfgsfloatval_t* g, const int n,
                         const lbfgsfloatval_t) {
  return ExtendedRosenbrock(x, g, n);
}

int Progress(void* instance, const lbfgsfloatval_t*, const lbfgsfloatval_t*, const lbfgsfloatval_t,
             const lbfgsfloatval_t, const lbfgsfloatval_t, const lbfgsfloatval_t, int, int k, int) {
  *static_cast<int*>(instance) = k;
  return 0;
}

}  // namespace

DirectResult MinimiseRosenbrockDirectly(int n, const DirectSettings& settings) {
  lbfgsfloatval_t* x = lbfgs_malloc(n);
  for (int k = 0; k < n; ++k) x[k] = RosenbrockStart(k);
  lbfgs_parameter_t param;
  lbfgs_parameter_init(&param);
  param.m = settings.memory;
  param.epsilon = settings.epsilon;
  param.max_iterations = settings.max_iterations;
  param.max_linesearch = settings.max_linesearch;
  // Replaces the More-Thuente search that lbfgs_parameter_init selects.
  param.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
  DirectResult result{0, 0, 0.0};
  // The instance pointer goes to both callbacks, but only Progress uses it; if no iteration is
  // reported, the count stays 0.
  result.status = lbfgs(n, x, &result.f, Evaluate, Progress, &result.iterations, &param);
  lbfgs_free(x);
  return result;
}
