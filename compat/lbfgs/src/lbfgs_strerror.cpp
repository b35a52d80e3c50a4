/*
 * Translates the integer status of an optimisation run into a fixed English sentence for logs and
 * test output. The single switch covers three groups: ordinary endings, parameters refused by
 * name, and failures during the iteration or line search. It keeps no state, allocates nothing and
 * needs no earlier call, so it can be used at any point on any integer.
 */
#include "lbfgs.hpp"

namespace lbfgs {

// Each branch returns a string literal, so the pointer stays valid for the whole program and the
// caller must neither free it nor write through it. The result is never null, which lets callers
// stream it directly.
const char* lbfgs_strerror(const int err) {
  switch (err) {
    case LBFGS_CONVERGENCE:
      return "Success: reached convergence (g_epsilon).";
    case LBFGS_STOP:
      return "Success: met stopping criteria (past f decrease less than delta).";
    case LBFGS_CANCELED:
      return "The iteration has been canceled by the monitor callback.";
    case LBFGSERR_UNKNOWNERROR:
      return "Unknown error.";
    case LBFGSERR_INVALID_N:
      return "Invalid number of variables specified.";
    case LBFGSERR_INVALID_MEMSIZE:
      return "Invalid parameter lbfgs_parameter_t::mem_size specified.";
    case LBFGSERR_INVALID_GEPSILON:
      return "Invalid parameter lbfgs_parameter_t::g_epsilon specified.";
    case LBFGSERR_INVALID_TESTPERIOD:
      return "Invalid parameter lbfgs_parameter_t::past specified.";
    case LBFGSERR_INVALID_DELTA:
      return "Invalid parameter lbfgs_parameter_t::delta specified.";
    case LBFGSERR_INVALID_MINSTEP:
      return "Invalid parameter lbfgs_parameter_t::min_step specified.";
    case LBFGSERR_INVALID_MAXSTEP:
      return "Invalid parameter lbfgs_parameter_t::max_step specified.";
    case LBFGSERR_INVALID_FDECCOEFF:
      return "Invalid parameter lbfgs_parameter_t::f_dec_coeff specified.";
    case LBFGSERR_INVALID_SCURVCOEFF:
      return "Invalid parameter lbfgs_parameter_t::s_curv_coeff specified.";
    case LBFGSERR_INVALID_MACHINEPREC:
      return "Invalid parameter lbfgs_parameter_t::machine_prec specified.";
    case LBFGSERR_INVALID_MAXLINESEARCH:
      return "Invalid parameter lbfgs_parameter_t::max_linesearch specified.";
    case LBFGSERR_INVALID_FUNCVAL:
      return "The function value became NaN or Inf.";
    case LBFGSERR_MINIMUMSTEP:
      return "The line-search step became smaller than lbfgs_parameter_t::min_step.";
    case LBFGSERR_MAXIMUMSTEP:
      return "The line-search step became larger than lbfgs_parameter_t::max_step.";
    case LBFGSERR_MAXIMUMLINESEARCH:
      return "Line search reaches the maximum number of evaluations.";
    case LBFGSERR_MAXIMUMITERATION:
      return "The algorithm routine reaches the maximum number of iterations.";
    case LBFGSERR_WIDTHTOOSMALL:
      return "The relative width of the search interval became too small.";
    case LBFGSERR_INVALIDPARAMETERS:
      return "A logic error (negative line-search step) occurred, or no evaluation callback.";
    // Reported about the search direction, not a parameter: a direction along which the cost rises
    // gives a line search no decrease to find.
    case LBFGSERR_INCREASEGRADIENT:
      return "The current search direction increases the cost function value.";
    case LBFGSERR_STEPBOUND_UNSUPPORTED:
      return "A step-bound callback is not supported.";
    // Because the argument is a plain int, a status without its own case ends here. A newly added
    // code needs a case above, or it prints as "(unknown)", which differs from the "Unknown
    // error." of LBFGSERR_UNKNOWNERROR.
    default:
      return "(unknown)";
  }
}

}  // namespace lbfgs
