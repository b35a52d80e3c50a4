/*
 * Fills in default settings and checks a caller's settings against their ranges. The defaults pass
 * the check, so a caller can start from them and change single fields before set-up.
 */
#include "settings.h"

extern "C" void osqp_set_default_settings(OSQPSettings* settings) {
  if (settings == nullptr) return;
  settings->rho = 0.1;
  settings->sigma = 1e-6;
  settings->scaling = 10;
  settings->adaptive_rho = 1;
  settings->adaptive_rho_interval = 0;
  settings->adaptive_rho_tolerance = 5.0;
  settings->adaptive_rho_fraction = 0.4;
  settings->max_iter = 4000;
  settings->eps_abs = 1e-3;
  settings->eps_rel = 1e-3;
  settings->eps_prim_inf = 1e-4;
  settings->eps_dual_inf = 1e-4;
  settings->alpha = 1.6;
  // The one value ValidSettings accepts.
  settings->linsys_solver = QDLDL_SOLVER;
  settings->delta = 1e-6;
  settings->polish = 0;
  settings->polish_refine_iter = 3;
  settings->verbose = 1;
  settings->scaled_termination = 0;
  settings->check_termination = 25;
  settings->warm_start = 1;
  settings->time_limit = 0.0;
}

namespace admm_qp {
namespace {

// Refuses 2, although C would take it as true.
bool Flag(c_int value) { return value == 0 || value == 1; }

// Written as positive conditions so that NaN fails them.
bool Positive(c_float value) { return value > 0.0; }
bool NonNegative(c_float value) { return value >= 0.0; }

}  // namespace

// Either tolerance may be zero as long as the other is positive; with both at zero the termination
// test would ask for exact residuals. alpha must lie strictly between 0 and 2, the usual range for
// over-relaxed ADMM, so both end points are refused.
bool ValidSettings(const OSQPSettings* s) {
  if (s == nullptr) return false;
  return Positive(s->rho) && Positive(s->sigma) && s->scaling >= 0 && Flag(s->adaptive_rho) &&
         s->adaptive_rho_interval >= 0 && s->adaptive_rho_tolerance >= 1.0 &&
         Positive(s->adaptive_rho_fraction) && s->max_iter > 0 && NonNegative(s->eps_abs) &&
         NonNegative(s->eps_rel) && (s->eps_abs > 0.0 || s->eps_rel > 0.0) &&
         Positive(s->eps_prim_inf) && Positive(s->eps_dual_inf) && s->alpha > 0.0 &&
         s->alpha < 2.0 && s->linsys_solver == QDLDL_SOLVER && Positive(s->delta) &&
         Flag(s->polish) && s->polish_refine_iter >= 0 && Flag(s->verbose) &&
         Flag(s->scaled_termination) && s->check_termination >= 0 && Flag(s->warm_start) &&
         NonNegative(s->time_limit);
}

}  // namespace admm_qp
