/*
 * Solves the quadratic programme by operator splitting: each Step solves one linear system, clips
 * z to the bounds and updates the multipliers y. Solve drives the loop, where Measure yields
 * residuals, Verdict turns them into a status and AdaptRho may change the penalty and refactor.
 * Two iterates are kept, current_ and previous_, because the infeasibility tests work on their
 * difference. The row penalties and the factorisation must agree, so a SetRho has to be followed
 * by Factor before the next Step. Finish publishes the result and resets the iterate when there is
 * no solution.
 */
#include "admm_solver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "status.h"
#include "verbose_output.h"

namespace admm_qp {
namespace {

constexpr double kRhoMin = 1e-6;
constexpr double kRhoMax = 1e6;
constexpr double kEqualityRhoFactor = 1e3;   // rho on equality rows, relative to rho
constexpr double kEqualityTolerance = 1e-4;  // u - l below this makes a row an equality
constexpr double kDivisionTolerance = 1e-30;
constexpr double kInaccurateFactor = 10.0;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A verdict reached only under loosened tolerances gets its weaker name. No verdict even then
// means the iterations ran out.
c_int InaccurateForm(c_int verdict) {
  switch (verdict) {
    case OSQP_SOLVED:
      return OSQP_SOLVED_INACCURATE;
    case OSQP_PRIMAL_INFEASIBLE:
      return OSQP_PRIMAL_INFEASIBLE_INACCURATE;
    case OSQP_DUAL_INFEASIBLE:
      return OSQP_DUAL_INFEASIBLE_INACCURATE;
    default:
      return OSQP_MAX_ITER_REACHED;
  }
}

}  // namespace

// kkt_ is built from the member problem_, as the parameter has been moved from; this relies on
// problem_ being declared before kkt_. Nothing is factored here: Solve does it if Factor has not
// succeeded before.
AdmmSolver::AdmmSolver(Problem problem, const OSQPSettings& settings)
    : problem_(std::move(problem)), settings_(settings), kkt_(problem_, settings.sigma) {
  rhs_.resize(problem_.n + problem_.m);
  solution_x_.setZero(problem_.n);
  solution_y_.setZero(problem_.m);
  SetRho(settings.rho);
  ColdStart();
}

bool AdmmSolver::Factor() {
  factored_ = kkt_.Factor(rho_rows_);
  return factored_;
}

// Resets the iterate only; rho_ and the factorisation keep what earlier solves adapted them to.
void AdmmSolver::ColdStart() {
  current_.x.setZero(problem_.n);
  current_.z.setZero(problem_.m);
  current_.y.setZero(problem_.m);
  previous_ = current_;
}

// Free rows get the smallest rho, equality rows a much larger one.
void AdmmSolver::SetRho(double rho) {
  // With rho 0.1, a row with l = u gets 100, an ordinary inequality 0.1 and a free row 1e-6.
  rho_ = rho;
  rho_rows_.resize(problem_.m);
  for (Eigen::Index row = 0; row < problem_.m; ++row) {
    if (!problem_.LowerBounded(row) && !problem_.UpperBounded(row)) {
      rho_rows_[row] = kRhoMin;
    } else if (problem_.u[row] - problem_.l[row] < kEqualityTolerance) {
      rho_rows_[row] = kEqualityRhoFactor * rho;
    } else {
      rho_rows_[row] = rho;
    }
  }
  rho_rows_inverse_ = rho_rows_.cwiseInverse();
}

void AdmmSolver::Step() {
  // Swapping keeps the old iterate for the infeasibility tests and reuses its storage. Every field
  // of current_ is then stale until it is assigned below.
  std::swap(previous_, current_);
  const Iterate& last = previous_;
  const Eigen::Index n = problem_.n;
  const Eigen::Index m = problem_.m;
  const double alpha = settings_.alpha;

  rhs_.head(n) = settings_.sigma * last.x - problem_.q;
  rhs_.tail(m) = last.z - rho_rows_inverse_.cwiseProduct(last.y);
  // Solves in place: afterwards the head of rhs_ holds the new x estimate and the tail the
  // multipliers of the linear system.
  kkt_.Solve(rhs_);

  const Eigen::VectorXd z_tilde = last.z + rho_rows_inverse_.cwiseProduct(rhs_.tail(m) - last.y);
  // Over-relaxation: with alpha 1.6 this is 1.6 times the new estimate minus 0.6 times the old x.
  current_.x = alpha * rhs_.head(n) + (1.0 - alpha) * last.x;
  const Eigen::VectorXd z_relaxed = alpha * z_tilde + (1.0 - alpha) * last.z;
  current_.z = (z_relaxed + rho_rows_inverse_.cwiseProduct(last.y))
                   .cwiseMax(problem_.l)
                   .cwiseMin(problem_.u);
  // Needs the clipped z from the line above. With rho 0.1, y 0, relaxed z 3 and u 2, z becomes 2
  // and y becomes 0.1. A row that ends strictly inside its bounds gets y = 0, up to rounding.
  current_.y = last.y + rho_rows_.cwiseProduct(z_relaxed - current_.z);
}

AdmmSolver::Residuals AdmmSolver::Measure() const {
  const Eigen::VectorXd ax = problem_.a * current_.x;
  const Eigen::VectorXd px = problem_.TimesP(current_.x);
  const Eigen::VectorXd aty = problem_.a_transposed * current_.y;
  Residuals r;
  r.primal = InfNorm(ax - current_.z);
  r.primal_scale = std::max(InfNorm(ax), InfNorm(current_.z));
  r.dual = InfNorm(px + problem_.q + aty);
  r.dual_scale = std::max({InfNorm(px), InfNorm(aty), InfNorm(problem_.q)});
  return r;
}

// The factor scales every tolerance: 1 for the strict test, 10 for the inaccurate one, so an
// eps_abs of 1e-3 becomes 1e-2. Optimality is tested first and wins over a certificate.
c_int AdmmSolver::Verdict(const Residuals& r, double factor) const {
  const double eps_abs = factor * settings_.eps_abs;
  const double eps_rel = factor * settings_.eps_rel;
  if (r.primal <= eps_abs + eps_rel * r.primal_scale &&
      r.dual <= eps_abs + eps_rel * r.dual_scale) {
    return OSQP_SOLVED;
  }
  if (PrimalInfeasible(factor * settings_.eps_prim_inf)) return OSQP_PRIMAL_INFEASIBLE;
  if (DualInfeasible(factor * settings_.eps_dual_inf)) return OSQP_DUAL_INFEASIBLE;
  return OSQP_UNSOLVED;
}

// The change of y certifies infeasibility when A' dy vanishes while the support function
// of [l, u] in direction dy is negative. Directions an infinite bound cannot support are
// projected away first.
bool AdmmSolver::PrimalInfeasible(double eps) const {
  if (problem_.m == 0) return false;
  Eigen::VectorXd dy = current_.y - previous_.y;
  double support = 0.0;
  for (Eigen::Index row = 0; row < problem_.m; ++row) {
    // Zeroes components that would multiply an infinite bound; on a free row both lines apply and
    // nothing remains.
    if (!problem_.UpperBounded(row)) dy[row] = std::min(dy[row], 0.0);
    if (!problem_.LowerBounded(row)) dy[row] = std::max(dy[row], 0.0);
    if (dy[row] > 0.0) support += problem_.u[row] * dy[row];
    if (dy[row] < 0.0) support += problem_.l[row] * dy[row];
  }
  const double norm = InfNorm(dy);
  if (norm < kDivisionTolerance) return false;
  // Both sides scale with the norm, so the length of dy does not matter. For x >= 1 and x <= 0 as
  // two rows, dy = (-1, 1) gives support 1 * -1 + 0 * 1 = -1 and A' dy = 0, which proves the
  // conflict.
  return support < -eps * norm && InfNorm(problem_.a_transposed * dy) < eps * norm;
}

// The change of x certifies unboundedness when it is a direction of zero curvature and
// descent that keeps every bounded row feasible.
bool AdmmSolver::DualInfeasible(double eps) const {
  const Eigen::VectorXd dx = current_.x - previous_.x;
  const double norm = InfNorm(dx);
  if (norm < kDivisionTolerance) return false;
  const double limit = eps * norm;
  // Moving along dx must lower the linear cost clearly; with q = -1 and dx = 1 the product is -1
  // and passes.
  if (problem_.q.dot(dx) >= -limit) return false;
  if (InfNorm(problem_.TimesP(dx)) >= limit) return false;
  const Eigen::VectorXd adx = problem_.a * dx;
  for (Eigen::Index row = 0; row < problem_.m; ++row) {
    if (problem_.UpperBounded(row) && adx[row] > limit) return false;
    if (problem_.LowerBounded(row) && adx[row] < -limit) return false;
  }
  return true;
}

// Balances the relative primal and dual residuals.
bool AdmmSolver::AdaptRho(const Residuals& r, OSQPInfo& info) {
  // Returns false only when refactoring fails. Without constraints there is no row for rho to act
  // on.
  if (problem_.m == 0) return true;
  const double primal = r.primal / (r.primal_scale + kDivisionTolerance);
  const double dual = r.dual / (r.dual_scale + kDivisionTolerance);
  // Relative residuals of 0.04 primal and 0.01 dual double rho, as the root of 4 is 2. The small
  // constants prevent division by zero and the clamp bounds the result.
  const double estimate =
      std::clamp(rho_ * std::sqrt(primal / (dual + kDivisionTolerance)), kRhoMin, kRhoMax);
  info.rho_estimate = estimate;
  const double tolerance = settings_.adaptive_rho_tolerance;
  // Refactoring is costly, so a small change is only recorded as the estimate; from 0.1 with
  // tolerance 5, values from 0.02 to 0.5 leave rho alone.
  if (estimate <= rho_ * tolerance && estimate >= rho_ / tolerance) return true;
  SetRho(estimate);
  ++info.rho_updates;
  return Factor();
}

void AdmmSolver::Solve(OSQPInfo& info) {
  const Clock::time_point start = Clock::now();
  if (!settings_.warm_start) ColdStart();
  if (settings_.verbose) PrintHeader(problem_, settings_);
  info.rho_updates = 0;
  info.rho_estimate = rho_;
  SetStatus(info, OSQP_UNSOLVED);

  const c_int check_every = settings_.check_termination;
  const c_int adapt_every = !settings_.adaptive_rho           ? 0
                            : settings_.adaptive_rho_interval ? settings_.adaptive_rho_interval
                                                              : check_every;
  c_int status_val = factored_ || Factor() ? OSQP_UNSOLVED : OSQP_NON_CVX;
  Residuals residuals;
  // Tells whether residuals belong to the current iterate, so that a check and an adaptation in
  // the same iteration measure once.
  bool measured = false;
  c_int iter = 0;
  while (status_val == OSQP_UNSOLVED && iter < settings_.max_iter) {
    ++iter;
    Step();
    measured = false;
    if (check_every > 0 && iter % check_every == 0) {
      residuals = Measure();
      measured = true;
      if (settings_.verbose) {
        PrintCheck(iter, problem_.Objective(current_.x), residuals.primal, residuals.dual, rho_);
      }
      status_val = Verdict(residuals, 1.0);
      if (status_val != OSQP_UNSOLVED) break;
    }
    if (adapt_every > 0 && iter % adapt_every == 0) {
      if (!measured) residuals = Measure();
      measured = true;
      if (!AdaptRho(residuals, info)) status_val = OSQP_NON_CVX;
    }
    if (settings_.time_limit > 0.0 && SecondsSince(start) > settings_.time_limit) {
      // A failed refactorisation keeps its status; either value ends the loop through its
      // condition.
      if (status_val == OSQP_UNSOLVED) status_val = OSQP_TIME_LIMIT_REACHED;
    }
  }
  if (!measured) residuals = Measure();
  // Reached when the iterations run out, and the only verdict if check_termination is 0: strict
  // tolerances first, then ten times looser ones.
  if (status_val == OSQP_UNSOLVED) {
    status_val = Verdict(residuals, 1.0);
    if (status_val == OSQP_UNSOLVED)
      status_val = InaccurateForm(Verdict(residuals, kInaccurateFactor));
  }
  info.iter = iter;
  Finish(status_val, residuals, info);
  info.solve_time = SecondsSince(start);
}

void AdmmSolver::Finish(c_int status_val, const Residuals& residuals, OSQPInfo& info) {
  SetStatus(info, status_val);
  info.pri_res = residuals.primal;
  info.dua_res = residuals.dual;
  switch (status_val) {
    case OSQP_SOLVED:
    case OSQP_SOLVED_INACCURATE:
    case OSQP_MAX_ITER_REACHED:
    // Hitting a limit still hands out the last iterate, so callers must read the status before
    // relying on x and y.
    case OSQP_TIME_LIMIT_REACHED:
      solution_x_ = current_.x;
      solution_y_ = current_.y;
      info.obj_val = problem_.Objective(current_.x);
      return;
    case OSQP_PRIMAL_INFEASIBLE:
    case OSQP_PRIMAL_INFEASIBLE_INACCURATE:
      info.obj_val = OSQP_INFTY;
      break;
    case OSQP_DUAL_INFEASIBLE:
    case OSQP_DUAL_INFEASIBLE_INACCURATE:
      info.obj_val = -OSQP_INFTY;
      break;
    default:
      info.obj_val = OSQP_NAN;
      break;
  }
  // No solution: the iterate diverged, so the next solve starts afresh.
  solution_x_.setConstant(OSQP_NAN);
  solution_y_.setConstant(OSQP_NAN);
  ColdStart();
}

}  // namespace admm_qp
