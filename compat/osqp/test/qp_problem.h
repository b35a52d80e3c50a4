// A quadratic programme held in owned arrays and handed to the solver through OSQPData,
// and a workspace that cleans up after itself.
#pragma once

#include <memory>
#include <vector>

#include <Eigen/Core>

#include "osqp.h"

namespace qp_test {

// Compressed column arrays of a dense matrix and the head that points at them.
class CscMatrix {
 public:
  // upper_only keeps the entries on and above the diagonal.
  CscMatrix(const Eigen::MatrixXd& dense, bool upper_only);
  CscMatrix(const CscMatrix&) = delete;
  CscMatrix& operator=(const CscMatrix&) = delete;
  ~CscMatrix() { c_free(head_); }

  csc* head() { return head_; }
  std::vector<c_int>& col_ptr() { return p_; }
  std::vector<c_int>& row_index() { return i_; }
  std::vector<c_float>& values() { return x_; }

 private:
  std::vector<c_int> p_;
  std::vector<c_int> i_;
  std::vector<c_float> x_;
  csc* head_;
};

class QpProblem {
 public:
  QpProblem(const Eigen::MatrixXd& p, const Eigen::MatrixXd& a, Eigen::VectorXd q,
            Eigen::VectorXd l, Eigen::VectorXd u);

  OSQPData& data() { return data_; }
  CscMatrix& p_matrix() { return p_; }
  CscMatrix& a_matrix() { return a_; }
  double Objective(const Eigen::VectorXd& x) const { return 0.5 * x.dot(dense_p_ * x) + q_.dot(x); }

 private:
  Eigen::MatrixXd dense_p_;
  CscMatrix p_;
  CscMatrix a_;
  Eigen::VectorXd q_, l_, u_;
  OSQPData data_;
};

struct WorkspaceDeleter {
  void operator()(OSQPWorkspace* work) const { osqp_cleanup(work); }
};
using Workspace = std::unique_ptr<OSQPWorkspace, WorkspaceDeleter>;

// Settings of a quiet run to tight tolerances.
OSQPSettings QuietSettings(double eps = 1e-6, c_int max_iter = 4000);

// Sets up and solves; fails the test when set-up fails.
Workspace SetupAndSolve(QpProblem& problem, const OSQPSettings& settings);

Eigen::VectorXd PrimalSolution(const OSQPWorkspace& work, Eigen::Index n);

}  // namespace qp_test
