/*
 * Prints a run as a table on standard output: sizes, settings and column titles first, then a row
 * for each check, and a closing summary. The field widths of the titles and of the rows have to
 * change together.
 */
#include "verbose_output.h"

#include <cstdio>

namespace admm_qp {

void PrintHeader(const Problem& problem, const OSQPSettings& settings) {
  // P counts by its stored upper triangle, so a full 2 x 2 P adds 3, not 4.
  std::printf("QP: %lld variables, %lld constraints, nnz(P) + nnz(A) = %lld\n",
              static_cast<long long>(problem.n), static_cast<long long>(problem.m),
              static_cast<long long>(problem.p_upper.nonZeros() + problem.a.nonZeros()));
  std::printf(
      "settings: eps_abs = %.1e, eps_rel = %.1e, rho = %.2e, sigma = %.2e, alpha = %.2f,"
      " max_iter = %lld\n",
      settings.eps_abs, settings.eps_rel, settings.rho, settings.sigma, settings.alpha,
      settings.max_iter);
  std::printf("%6s %14s %10s %10s %10s\n", "iter", "objective", "pri res", "dua res", "rho");
}

void PrintCheck(c_int iter, double objective, double primal, double dual, double rho) {
  std::printf("%6lld %14.4e %10.2e %10.2e %10.2e\n", iter, objective, primal, dual, rho);
}

void PrintSummary(const OSQPInfo& info) {
  std::printf("status: %s, iterations: %lld, objective: %.4e, run time: %.2e s\n", info.status,
              info.iter, info.obj_val, info.run_time);
}

}  // namespace admm_qp
