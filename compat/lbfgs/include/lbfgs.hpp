// Limited-memory BFGS minimisation of a smooth function of an Eigen vector.
//
// Stopping: the run converges when ||g||_inf / max(1, ||x||_inf) < g_epsilon (tested at
// the start point and after every iteration), and stops when the decrease over the last
// `past` iterations, (f_past - f) / max(1, |f|), falls below delta.
//
// The line search is a backtracking search on the Armijo condition (f_dec_coeff) and the
// curvature condition (s_curv_coeff). Accepted but without effect here: cautious_factor
// (correction pairs are not screened; the curvature condition keeps them positive) and
// machine_prec. A step-bound callback is not supported: passing one fails with
// LBFGSERR_STEPBOUND_UNSUPPORTED. A non-finite function value at a trial point makes the
// line search step back; at the start point, or a non-finite gradient at an iterate, it
// ends the run with LBFGSERR_INVALID_FUNCVAL.
#ifndef LBFGS_HPP
#define LBFGS_HPP

#include <Eigen/Core>

namespace lbfgs {

struct lbfgs_parameter_t {
  int mem_size = 8;                 // correction pairs kept, > 0
  double g_epsilon = 1.0e-5;        // gradient test, >= 0
  int past = 3;                     // iterations of the delta test; 0 switches it off
  double delta = 1.0e-6;            // delta test, >= 0
  int max_iterations = 0;           // 0: no limit
  int max_linesearch = 64;          // evaluations per line search, > 0
  double min_step = 1.0e-20;        // >= 0
  double max_step = 1.0e+20;        // >= min_step
  double f_dec_coeff = 1.0e-4;      // sufficient decrease, in (0, 0.5)
  double s_curv_coeff = 0.9;        // curvature, in (f_dec_coeff, 1)
  double cautious_factor = 1.0e-6;  // accepted, no effect
  double machine_prec = 1.0e-16;    // accepted, no effect; > 0
};

enum {
  LBFGS_CONVERGENCE = 0,  // gradient test met
  LBFGS_STOP,             // delta test met
  LBFGS_CANCELED,         // the progress callback asked to stop
  LBFGSERR_UNKNOWNERROR = -1024,
  LBFGSERR_INVALID_N,
  LBFGSERR_INVALID_MEMSIZE,
  LBFGSERR_INVALID_GEPSILON,
  LBFGSERR_INVALID_TESTPERIOD,
  LBFGSERR_INVALID_DELTA,
  LBFGSERR_INVALID_MINSTEP,
  LBFGSERR_INVALID_MAXSTEP,
  LBFGSERR_INVALID_FDECCOEFF,
  LBFGSERR_INVALID_SCURVCOEFF,
  LBFGSERR_INVALID_MACHINEPREC,
  LBFGSERR_INVALID_MAXLINESEARCH,
  LBFGSERR_INVALID_FUNCVAL,
  LBFGSERR_MINIMUMSTEP,
  LBFGSERR_MAXIMUMSTEP,
  LBFGSERR_MAXIMUMLINESEARCH,
  LBFGSERR_MAXIMUMITERATION,
  LBFGSERR_WIDTHTOOSMALL,
  LBFGSERR_INVALIDPARAMETERS,
  LBFGSERR_INCREASEGRADIENT,
  LBFGSERR_STEPBOUND_UNSUPPORTED,
};

// Returns f(x) and writes its gradient into g (sized like x).
typedef double (*lbfgs_evaluate_t)(void* instance, const Eigen::VectorXd& x, Eigen::VectorXd& g);

// Largest step along d from xp.
typedef double (*lbfgs_stepbound_t)(void* instance, const Eigen::VectorXd& xp,
                                    const Eigen::VectorXd& d);

// Called after iteration k = 1, 2, ... with ls evaluations in its line search; a non-zero
// answer cancels the run.
typedef int (*lbfgs_progress_t)(void* instance, const Eigen::VectorXd& x, const Eigen::VectorXd& g,
                                const double fx, const double step, const int k, const int ls);

// Minimises from x, leaving the last iterate in x and f(x) in f. Returns a status above:
// 0 or positive on success, negative on error (the iteration limit included). Invalid
// parameters are refused before the first evaluation.
int lbfgs_optimize(Eigen::VectorXd& x, double& f, lbfgs_evaluate_t proc_evaluate,
                   lbfgs_stepbound_t proc_stepbound, lbfgs_progress_t proc_progress, void* instance,
                   const lbfgs_parameter_t& param);

// Text of a status.
const char* lbfgs_strerror(const int err);

}  // namespace lbfgs

#endif  // LBFGS_HPP
