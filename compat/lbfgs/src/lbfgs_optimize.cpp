// Parameter checks, the stopping tests and the callbacks' Eigen view around the bridge.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "lbfgs.hpp"
#include "liblbfgs_bridge.h"

namespace lbfgs {
namespace {

// Returns the status of the first check that fails, in the order below, so with several bad
// parameters only the earliest is reported.
int CheckParameters(const Eigen::VectorXd& x, lbfgs_evaluate_t evaluate,
                    lbfgs_stepbound_t stepbound, const lbfgs_parameter_t& p) {
  if (x.size() <= 0 || x.size() > INT_MAX) return LBFGSERR_INVALID_N;
  if (p.mem_size <= 0) return LBFGSERR_INVALID_MEMSIZE;
  // Written as positive conditions so that NaN fails them.
  if (!(p.g_epsilon >= 0.0)) return LBFGSERR_INVALID_GEPSILON;
  if (p.past < 0) return LBFGSERR_INVALID_TESTPERIOD;
  if (!(p.delta >= 0.0)) return LBFGSERR_INVALID_DELTA;
  if (!(p.min_step >= 0.0)) return LBFGSERR_INVALID_MINSTEP;
  if (!(p.max_step >= p.min_step)) return LBFGSERR_INVALID_MAXSTEP;
  if (!(p.f_dec_coeff > 0.0 && p.f_dec_coeff < 0.5)) return LBFGSERR_INVALID_FDECCOEFF;
  if (!(p.s_curv_coeff > p.f_dec_coeff && p.s_curv_coeff < 1.0)) {
    return LBFGSERR_INVALID_SCURVCOEFF;
  }
  if (!(p.machine_prec > 0.0)) return LBFGSERR_INVALID_MACHINEPREC;
  if (p.max_linesearch <= 0) return LBFGSERR_INVALID_MAXLINESEARCH;
  if (evaluate == nullptr) return LBFGSERR_INVALIDPARAMETERS;
  if (stepbound != nullptr) return LBFGSERR_STEPBOUND_UNSUPPORTED;
  // Its value is 0 and here it means that nothing was refused, not that a run converged.
  return LBFGS_CONVERGENCE;
}

// One run: the caller's callbacks, the buffers they see, the last accepted iterate and the
// function values of the last `past` iterations.
class Run {
 public:
  // The parameters are held by reference and must outlive the run. The history gets at least one
  // slot because Start writes slot 0 even when past is 0.
  Run(const Eigen::VectorXd& x, lbfgs_evaluate_t evaluate, lbfgs_progress_t progress,
      void* instance, const lbfgs_parameter_t& param)
      : evaluate_(evaluate),
        progress_(progress),
        instance_(instance),
        param_(param),
        x_(x),
        g_(x.size()),
        accepted_x_(x),
        recent_f_(static_cast<std::size_t>(std::max(param.past, 1))) {}

  // Evaluates the start point: the status that ends the run there, or nothing.
  std::optional<int> Start() {
    start_g_.resize(n());
    accepted_f_ = evaluate_(instance_, accepted_x_, start_g_);
    // The minimiser is expected to ask for the start point again; this flag lets EvaluateAt answer
    // from the stored value and gradient instead of calling the callback twice.
    start_pending_ = true;
    if (!std::isfinite(accepted_f_) || !start_g_.allFinite()) return LBFGSERR_INVALID_FUNCVAL;
    if (GradientSmall(accepted_x_, start_g_)) return LBFGS_CONVERGENCE;
    // The start counts as iteration 0, so the delta test can already compare against it at k ==
    // past.
    recent_f_[0] = accepted_f_;
    return std::nullopt;
  }

  // Evaluate and Monitor are plain functions for the bridge; the context pointer is the Run that
  // lbfgs_optimize passes along with them.
  static double Evaluate(void* context, const double* x, double* g) {
    return static_cast<Run*>(context)->EvaluateAt(x, g);
  }

  static int Monitor(void* context, const double* x, const double* g, double fx, double step, int k,
                     int ls) {
    return static_cast<Run*>(context)->Iterated(x, g, fx, step, k, ls);
  }

  int StopReason() const { return stop_reason_; }
  const Eigen::VectorXd& AcceptedX() const { return accepted_x_; }
  double AcceptedF() const { return accepted_f_; }

 private:
  Eigen::Index n() const { return x_.size(); }

  // The line search steps back from a non-finite value.
  double EvaluateAt(const double* x, double* g) {
    const Eigen::Map<const Eigen::VectorXd> x_in(x, n());
    Eigen::Map<Eigen::VectorXd> g_out(g, n());
    // Only the first request can be served from the start values, and only if it is for exactly
    // that point; the flag is cleared either way.
    if (start_pending_ && x_in == accepted_x_) {
      start_pending_ = false;
      g_out = start_g_;
      return accepted_f_;
    }
    start_pending_ = false;
    // The callback takes Eigen vectors, not raw arrays, so the point is copied in and the gradient
    // copied back out.
    x_ = x_in;
    const double f = evaluate_(instance_, x_, g_);
    g_out = g_;
    // NaN and minus infinity also become plus infinity, so such a point can never look like a
    // decrease.
    return std::isfinite(f) ? f : std::numeric_limits<double>::infinity();
  }

  int Iterated(const double* x, const double* g, double fx, double step, int k, int ls) {
    // The iterate is recorded before the callback and the tests, so a run ended by any of them
    // still returns this point and its value.
    accepted_x_ = Eigen::Map<const Eigen::VectorXd>(x, n());
    g_ = Eigen::Map<const Eigen::VectorXd>(g, n());
    accepted_f_ = fx;
    if (progress_ != nullptr && progress_(instance_, accepted_x_, g_, fx, step, k, ls) != 0) {
      return Stop(LBFGS_CANCELED);
    }
    // Comes before the tests below, so that neither convergence nor a delta stop is reported for
    // an iterate with a non-finite gradient.
    if (!g_.allFinite()) return Stop(LBFGSERR_INVALID_FUNCVAL);
    if (GradientSmall(accepted_x_, g_)) return Stop(LBFGS_CONVERGENCE);
    if (param_.past > 0) {
      // The slot still holds the value from `past` iterations ago until it is overwritten below.
      // With past = 3, iterations 1 and 2 only fill slots 1 and 2, and iteration 3 compares
      // against slot 0, the start value.
      double& f_past = recent_f_[static_cast<std::size_t>(k % param_.past)];
      // With delta = 1e-6, a fall from 2.000001 to 2.0 gives 1e-6 / 2 = 5e-7 and stops the run.
      // The comparison is strict, so with delta = 0 an unchanged value does not stop it.
      if (k >= param_.past && (f_past - fx) / std::max(1.0, std::fabs(fx)) < param_.delta) {
        return Stop(LBFGS_STOP);
      }
      f_past = fx;
    }
    return 0;
  }

  // The gradient is scaled by the size of x, but never by less than 1: a largest gradient entry of
  // 5e-5 with a largest x entry of 10 gives 5e-6, which passes at 1e-5. With g_epsilon = 0 even a
  // zero gradient does not pass.
  bool GradientSmall(const Eigen::VectorXd& x, const Eigen::VectorXd& g) const {
    const double x_norm = std::max(1.0, x.lpNorm<Eigen::Infinity>());
    return g.lpNorm<Eigen::Infinity>() / x_norm < param_.g_epsilon;
  }

  // The non-zero answer ends the minimisation; the reason is kept here because the bridge reports
  // only that the monitor stopped it.
  int Stop(int reason) {
    stop_reason_ = reason;
    return 1;
  }

  lbfgs_evaluate_t evaluate_;
  lbfgs_progress_t progress_;
  void* instance_;
  const lbfgs_parameter_t& param_;
  Eigen::VectorXd x_;  // what the callbacks see
  Eigen::VectorXd g_;
  Eigen::VectorXd accepted_x_;
  double accepted_f_ = 0.0;
  Eigen::VectorXd start_g_;
  bool start_pending_ = false;
  std::vector<double> recent_f_;  // f of iteration j at j % past
  int stop_reason_ = LBFGSERR_UNKNOWNERROR;
};

// Must be called after the minimisation has ended, as a monitor stop takes its status from the
// run. kFailed leaves the switch and becomes the unknown error.
int ToStatus(liblbfgs_bridge::Outcome outcome, const Run& run) {
  using liblbfgs_bridge::Outcome;
  switch (outcome) {
    case Outcome::kConverged:
      return LBFGS_CONVERGENCE;
    case Outcome::kMonitorStopped:
      return run.StopReason();
    case Outcome::kIterationLimit:
      return LBFGSERR_MAXIMUMITERATION;
    case Outcome::kLineSearchLimit:
      return LBFGSERR_MAXIMUMLINESEARCH;
    case Outcome::kMinimumStep:
      return LBFGSERR_MINIMUMSTEP;
    case Outcome::kMaximumStep:
      return LBFGSERR_MAXIMUMSTEP;
    case Outcome::kWidthTooSmall:
      return LBFGSERR_WIDTHTOOSMALL;
    case Outcome::kIncreaseGradient:
      return LBFGSERR_INCREASEGRADIENT;
    case Outcome::kInvalidStep:
      return LBFGSERR_INVALIDPARAMETERS;
    case Outcome::kFailed:
      break;
  }
  return LBFGSERR_UNKNOWNERROR;
}

}  // namespace

int lbfgs_optimize(Eigen::VectorXd& x, double& f, lbfgs_evaluate_t proc_evaluate,
                   lbfgs_stepbound_t proc_stepbound, lbfgs_progress_t proc_progress, void* instance,
                   const lbfgs_parameter_t& param) {
  const int refused = CheckParameters(x, proc_evaluate, proc_stepbound, param);
  // A refusal leaves x and f as the caller passed them.
  if (refused != LBFGS_CONVERGENCE) return refused;

  Run run(x, proc_evaluate, proc_progress, instance, param);
  // A status here means the start point already ended the run, by convergence or a non-finite
  // result, and the minimiser is not entered.
  std::optional<int> status = run.Start();
  if (!status) {
    liblbfgs_bridge::Settings settings;
    settings.memory = param.mem_size;
    settings.max_iterations = param.max_iterations;
    settings.max_linesearch = param.max_linesearch;
    settings.min_step = param.min_step;
    settings.max_step = param.max_step;
    settings.armijo = param.f_dec_coeff;
    settings.wolfe = param.s_curv_coeff;
    status =
        ToStatus(liblbfgs_bridge::Minimise(x, settings, &Run::Evaluate, &Run::Monitor, &run), run);
  }
  // Taken from the run for every outcome, so after a failed line search the caller gets the last
  // accepted iterate with its matching value, not a rejected trial point.
  x = run.AcceptedX();
  f = run.AcceptedF();
  return *status;
}

}  // namespace lbfgs
