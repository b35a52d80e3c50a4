// The ADMM iteration on a copied problem: steps, residuals, termination and
// infeasibility tests, and adaptation of the step size rho.
#pragma once

#include <Eigen/Core>

#include "kkt_solver.h"
#include "osqp.h"
#include "problem.h"

namespace admm_qp {

class AdmmSolver {
 public:
  // Reads settings, which must outlive the solver, at every solve; sigma only here.
  AdmmSolver(Problem problem, const OSQPSettings& settings);
  AdmmSolver(const AdmmSolver&) = delete;
  AdmmSolver& operator=(const AdmmSolver&) = delete;

  // Factors the KKT matrix for the initial rho; false when P is not convex.
  bool Factor();

  // Runs the iteration and records its outcome in info (all but setup_time and run_time)
  // and in the solution arrays.
  void Solve(OSQPInfo& info);

  c_float* SolutionX() { return solution_x_.data(); }
  c_float* SolutionY() { return solution_y_.data(); }

 private:
  struct Iterate {
    Eigen::VectorXd x, z, y;
  };
  struct Residuals {
    double primal = 0.0;        // ||Ax - z||
    double dual = 0.0;          // ||Px + q + A'y||
    double primal_scale = 0.0;  // max(||Ax||, ||z||)
    double dual_scale = 0.0;    // max(||Px||, ||A'y||, ||q||)
  };

  void ColdStart();
  void SetRho(double rho);
  void Step();
  Residuals Measure() const;
  // OSQP_SOLVED, OSQP_PRIMAL_INFEASIBLE, OSQP_DUAL_INFEASIBLE or OSQP_UNSOLVED, with every
  // tolerance multiplied by factor.
  c_int Verdict(const Residuals& residuals, double factor) const;
  bool PrimalInfeasible(double eps) const;
  bool DualInfeasible(double eps) const;
  // False when the matrix for the new rho cannot be factored.
  bool AdaptRho(const Residuals& residuals, OSQPInfo& info);
  void Finish(c_int status_val, const Residuals& residuals, OSQPInfo& info);

  Problem problem_;
  const OSQPSettings& settings_;
  KktSolver kkt_;
  bool factored_ = false;
  double rho_;
  Eigen::VectorXd rho_rows_;
  Eigen::VectorXd rho_rows_inverse_;
  Eigen::VectorXd rhs_;
  Iterate current_;
  Iterate previous_;
  Eigen::VectorXd solution_x_;
  Eigen::VectorXd solution_y_;
};

}  // namespace admm_qp
