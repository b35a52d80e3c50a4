// Runs Debian's liblbfgs. Its header declares a global function and global constants
// under the names of this library's interface, so only liblbfgs_bridge.cpp includes it.
#pragma once

#include <Eigen/Core>

namespace liblbfgs_bridge {

struct Settings {
  int memory = 0;
  int max_iterations = 0;
  int max_linesearch = 0;
  double min_step = 0.0;
  double max_step = 0.0;
  double armijo = 0.0;  // sufficient decrease coefficient
  double wolfe = 0.0;   // curvature coefficient
};

enum class Outcome {
  kConverged,  // zero gradient: the library's own tests are switched off otherwise
  kMonitorStopped,
  kIterationLimit,
  kLineSearchLimit,
  kMinimumStep,
  kMaximumStep,
  kWidthTooSmall,
  kIncreaseGradient,
  kInvalidStep,
  kFailed,  // out of memory or refused settings
};

// Returns f(x) and writes the gradient into g.
using Evaluate = double (*)(void* context, const double* x, double* g);
// Called after iteration k with its line-search evaluation count; non-zero stops the run.
using Monitor = int (*)(void* context, const double* x, const double* g, double fx, double step,
                        int k, int ls);

// Minimises from start with the library's backtracking search on the Wolfe conditions and
// without its own stopping tests; n = start.size() must fit an int.
Outcome Minimise(const Eigen::VectorXd& start, const Settings& settings, Evaluate evaluate,
                 Monitor monitor, void* context);

}  // namespace liblbfgs_bridge
