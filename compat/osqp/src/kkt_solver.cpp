/*
 * Builds the upper triangle of the KKT matrix from triplets and factors it with a sparse LDL'. The
 * constructor analyses the pattern once; Factor then recomputes only the numbers for each new rho,
 * and must have succeeded before Solve is called.
 */
#include "kkt_solver.h"

#include <vector>

namespace admm_qp {

KktSolver::KktSolver(const Problem& problem, double sigma) : problem_(problem), sigma_(sigma) {
  // The pattern does not depend on rho, so any nonzero rho serves for the analysis.
  ldlt_.analyzePattern(Assemble(Eigen::VectorXd::Ones(problem.m)));
}

SparseMatrix KktSolver::Assemble(const Eigen::VectorXd& rho) const {
  const Eigen::Index n = problem_.n;
  const Eigen::Index m = problem_.m;
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(
      static_cast<std::size_t>(problem_.p_upper.nonZeros() + problem_.a.nonZeros() + n + m));
  for (Eigen::Index col = 0; col < n; ++col) {
    for (SparseMatrix::InnerIterator it(problem_.p_upper, col); it; ++it) {
      entries.emplace_back(it.row(), it.col(), it.value());
    }
    // Added for each column even where P stores no diagonal entry; setFromTriplets sums it with a
    // stored P(col, col), so 4 becomes 4 + sigma.
    entries.emplace_back(col, col, sigma_);
  }
  // A' in the upper right block: A(row, col) lands at (col, n + row).
  for (Eigen::Index col = 0; col < n; ++col) {
    for (SparseMatrix::InnerIterator it(problem_.a, col); it; ++it) {
      entries.emplace_back(it.col(), n + it.row(), it.value());
    }
  }
  for (Eigen::Index row = 0; row < m; ++row)
    entries.emplace_back(n + row, n + row, -1.0 / rho[row]);
  SparseMatrix kkt(n + m, n + m);
  kkt.setFromTriplets(entries.begin(), entries.end());
  return kkt;
}

bool KktSolver::Factor(const Eigen::VectorXd& rho) {
  ldlt_.factorize(Assemble(rho));
  if (ldlt_.info() != Eigen::Success) return false;
  const Eigen::VectorXd& pivots = ldlt_.vectorD();
  const Eigen::Index positive = (pivots.array() > 0.0).count();
  const Eigen::Index negative = (pivots.array() < 0.0).count();
  return positive == problem_.n && negative == problem_.m;
}

void KktSolver::Solve(Eigen::VectorXd& rhs) const { rhs = ldlt_.solve(rhs); }

}  // namespace admm_qp
