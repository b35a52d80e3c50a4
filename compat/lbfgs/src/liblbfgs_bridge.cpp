/*
 * Runs one minimisation through the system's liblbfgs and reports how it ended as an Outcome.
 * Minimise copies the start into memory from the library, fills in the parameters and hands over
 * two hooks plus a Callbacks record as the instance pointer. The library calls the hooks back with
 * that pointer, and they forward to the caller's own functions. The result code is translated
 * last, unless the monitor asked for the stop.
 */
#include "liblbfgs_bridge.h"

#include <memory>

#include <lbfgs.h>

namespace liblbfgs_bridge {
namespace {

struct Callbacks {
  Evaluate evaluate;
  Monitor monitor;
  void* context;
  // Stays false when the library returns before any progress call, so the result code then decides
  // the outcome.
  bool stopped = false;
};

lbfgsfloatval_t EvaluateHook(void* instance, const lbfgsfloatval_t* x, lbfgsfloatval_t* g,
                             const int /*n*/, const lbfgsfloatval_t /*step*/) {
  const auto* callbacks = static_cast<const Callbacks*>(instance);
  return callbacks->evaluate(callbacks->context, x, g);
}

int ProgressHook(void* instance, const lbfgsfloatval_t* x, const lbfgsfloatval_t* g,
                 const lbfgsfloatval_t fx, const lbfgsfloatval_t /*xnorm*/,
                 const lbfgsfloatval_t /*gnorm*/, const lbfgsfloatval_t step, int /*n*/, int k,
                 int ls) {
  auto* callbacks = static_cast<Callbacks*>(instance);
  const int answer = callbacks->monitor(callbacks->context, x, g, fx, step, k, ls);
  // The flag is needed because the answer alone is ambiguous as a result code: a monitor returning
  // 2 would look like LBFGS_ALREADY_MINIMIZED and be taken for convergence.
  callbacks->stopped = answer != 0;
  return answer;
}

Outcome ToOutcome(int code) {
  switch (code) {
    case LBFGS_SUCCESS:
    case LBFGS_ALREADY_MINIMIZED:
      return Outcome::kConverged;
    case LBFGSERR_MAXIMUMITERATION:
      return Outcome::kIterationLimit;
    case LBFGSERR_MAXIMUMLINESEARCH:
      return Outcome::kLineSearchLimit;
    case LBFGSERR_MINIMUMSTEP:
      return Outcome::kMinimumStep;
    case LBFGSERR_MAXIMUMSTEP:
      return Outcome::kMaximumStep;
    case LBFGSERR_WIDTHTOOSMALL:
      return Outcome::kWidthTooSmall;
    case LBFGSERR_INCREASEGRADIENT:
      return Outcome::kIncreaseGradient;
    case LBFGSERR_INVALIDPARAMETERS:
      return Outcome::kInvalidStep;
    default:
      return Outcome::kFailed;
  }
}

// Memory from lbfgs_malloc must go back through lbfgs_free, so the default delete[] of unique_ptr
// would be wrong here.
struct LbfgsFree {
  void operator()(lbfgsfloatval_t* p) const { lbfgs_free(p); }
};

}  // namespace

Outcome Minimise(const Eigen::VectorXd& start, const Settings& settings, Evaluate evaluate,
                 Monitor monitor, void* context) {
  const int n = static_cast<int>(start.size());
  // The working point belongs to this function and is freed on every return. The caller therefore
  // sees iterates only through the callbacks and must copy what it wants to keep.
  std::unique_ptr<lbfgsfloatval_t[], LbfgsFree> x(lbfgs_malloc(n));
  if (!x) return Outcome::kFailed;
  Eigen::Map<Eigen::VectorXd>(x.get(), n) = start;

  lbfgs_parameter_t param;
  // Has to come first, since it fills the whole structure with defaults and would overwrite any
  // setting made before it.
  lbfgs_parameter_init(&param);
  param.m = settings.memory;
  // With epsilon at 0 the gradient test can pass only for a zero gradient, and past at 0 turns the
  // decrease test off, which leaves stopping to the monitor.
  param.epsilon = 0.0;
  param.past = 0;
  param.delta = 0.0;
  param.max_iterations = settings.max_iterations;
  param.linesearch = LBFGS_LINESEARCH_BACKTRACKING_WOLFE;
  param.max_linesearch = settings.max_linesearch;
  param.min_step = settings.min_step;
  param.max_step = settings.max_step;
  param.ftol = settings.armijo;
  param.wolfe = settings.wolfe;

  Callbacks callbacks{evaluate, monitor, context};
  lbfgsfloatval_t fx = 0.0;
  const int code = lbfgs(n, x.get(), &fx, EvaluateHook, ProgressHook, &callbacks, &param);
  // The library passes the monitor's answer on as its own result.
  return callbacks.stopped ? Outcome::kMonitorStopped : ToOutcome(code);
}

}  // namespace liblbfgs_bridge
