/*
 * Turns dense Eigen matrices into the C structures the solver takes, and runs set-up and solve on
 * them. The C structures only point into arrays owned by the test objects, so a QpProblem must
 * stay alive while its data is read.
 */
#include "qp_problem.h"

#include <utility>

#include <gtest/gtest.h>

namespace qp_test {

CscMatrix::CscMatrix(const Eigen::MatrixXd& dense, bool upper_only) {
  // Zeros are skipped. With upper_only, [[4, 1], [1, 2]] gives pointers 0, 1, 3, rows 0, 0, 1 and
  // values 4, 1, 2.
  p_.push_back(0);
  for (Eigen::Index col = 0; col < dense.cols(); ++col) {
    const Eigen::Index last_row = upper_only ? col : dense.rows() - 1;
    for (Eigen::Index row = 0; row <= last_row; ++row) {
      if (dense(row, col) == 0.0) continue;
      i_.push_back(row);
      x_.push_back(dense(row, col));
    }
    p_.push_back(static_cast<c_int>(i_.size()));
  }
  // Taken after the last push_back, since a growing vector would move its array.
  head_ = csc_matrix(dense.rows(), dense.cols(), static_cast<c_int>(x_.size()), x_.data(),
                     i_.data(), p_.data());
}

QpProblem::QpProblem(const Eigen::MatrixXd& p, const Eigen::MatrixXd& a, Eigen::VectorXd q,
                     Eigen::VectorXd l, Eigen::VectorXd u)
    : dense_p_(p), p_(p, true), a_(a, false), q_(std::move(q)), l_(std::move(l)), u_(std::move(u)) {
  data_.n = p.cols();
  data_.m = a.rows();
  data_.P = p_.head();
  data_.A = a_.head();
  data_.q = q_.data();
  data_.l = l_.data();
  data_.u = u_.data();
}

OSQPSettings QuietSettings(double eps, c_int max_iter) {
  OSQPSettings settings;
  osqp_set_default_settings(&settings);
  settings.verbose = 0;
  settings.eps_abs = eps;
  settings.eps_rel = eps;
  settings.max_iter = max_iter;
  return settings;
}

Workspace SetupAndSolve(QpProblem& problem, const OSQPSettings& settings) {
  OSQPWorkspace* work = nullptr;
  const c_int flag = osqp_setup(&work, &problem.data(), &settings);
  // An ASSERT cannot be used in a function that returns a value, so callers test the returned
  // workspace for null.
  EXPECT_EQ(flag, 0);
  Workspace owned(work);
  if (work != nullptr) {
    EXPECT_EQ(osqp_solve(work), 0);
  }
  return owned;
}

Eigen::VectorXd PrimalSolution(const OSQPWorkspace& work, Eigen::Index n) {
  // Copied out, so the result outlives the workspace.
  return Eigen::Map<const Eigen::VectorXd>(work.solution->x, n);
}

}  // namespace qp_test
