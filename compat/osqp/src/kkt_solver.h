// The quasi-definite KKT matrix of one ADMM step,
//   [ P + sigma I      A'         ]
//   [ A           -diag(rho)^-1   ],
// factored as L D L' for a given per-row rho.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCholesky>

#include "problem.h"

namespace admm_qp {

class KktSolver {
 public:
  KktSolver(const Problem& problem, double sigma);

  // Factors the matrix for this rho. False when the factorisation fails or its inertia is
  // not n positive and m negative pivots, that is when P + sigma I is not positive definite.
  bool Factor(const Eigen::VectorXd& rho);

  // Overwrites rhs (n + m entries) with the solution of the factored system.
  void Solve(Eigen::VectorXd& rhs) const;

 private:
  SparseMatrix Assemble(const Eigen::VectorXd& rho) const;

  const Problem& problem_;
  double sigma_;
  Eigen::SimplicialLDLT<SparseMatrix, Eigen::Upper> ldlt_;
};

}  // namespace admm_qp
