// The quadratic programme as the solver keeps it: its own copy of the caller's data.
#pragma once

#include <optional>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "osqp.h"

namespace admm_qp {

using SparseMatrix = Eigen::SparseMatrix<double>;

struct Problem {
  Eigen::Index n = 0;
  Eigen::Index m = 0;
  SparseMatrix p_upper;  // upper triangle of P
  SparseMatrix a;
  SparseMatrix a_transposed;
  Eigen::VectorXd q;
  Eigen::VectorXd l;  // clipped to [-OSQP_INFTY, OSQP_INFTY]
  Eigen::VectorXd u;

  Eigen::VectorXd TimesP(const Eigen::VectorXd& x) const;
  double Objective(const Eigen::VectorXd& x) const;
  bool LowerBounded(Eigen::Index row) const { return l[row] > -OSQP_INFTY; }
  bool UpperBounded(Eigen::Index row) const { return u[row] < OSQP_INFTY; }
};

// Copies the caller's data, or gives nothing when it is malformed: null pointers, bad
// dimensions, a broken compressed column structure, P with entries below the diagonal,
// non-finite values, or a lower bound above its upper bound.
std::optional<Problem> ReadProblem(const OSQPData* data);

// Largest absolute entry, 0 for an empty vector.
double InfNorm(const Eigen::VectorXd& v);

}  // namespace admm_qp
