/*
 * Checks the caller's arrays and copies them into Eigen types. ReadProblem tests structure first,
 * then vectors and bounds, and copies only when all have passed, so ToSparse and ClippedCopy index
 * without checks of their own. The other functions evaluate products, the objective and a norm.
 */
#include "problem.h"

#include <cmath>
#include <vector>

namespace admm_qp {
namespace {

// Checks the compressed column structure of a rows x cols matrix and, when upper_only,
// that no entry lies below the diagonal.
bool WellFormed(const csc* mat, c_int rows, c_int cols, bool upper_only) {
  if (mat == nullptr || mat->m != rows || mat->n != cols || mat->p == nullptr) return false;
  if (mat->p[0] != 0) return false;
  for (c_int col = 0; col < cols; ++col) {
    if (mat->p[col + 1] < mat->p[col]) return false;
  }
  // The pointers rise from 0 without decreasing by now, so this is the largest offset, and keeping
  // it within nzmax bounds each k read below.
  const c_int entries = mat->p[cols];
  if (entries > mat->nzmax) return false;
  if (entries > 0 && (mat->i == nullptr || mat->x == nullptr)) return false;
  for (c_int col = 0; col < cols; ++col) {
    for (c_int k = mat->p[col]; k < mat->p[col + 1]; ++k) {
      const c_int row = mat->i[k];
      if (row < 0 || row >= rows || (upper_only && row > col)) return false;
      if (!std::isfinite(mat->x[k])) return false;
    }
  }
  return true;
}

SparseMatrix ToSparse(const csc& mat) {
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(static_cast<std::size_t>(mat.p[mat.n]));
  for (c_int col = 0; col < mat.n; ++col) {
    for (c_int k = mat.p[col]; k < mat.p[col + 1]; ++k) {
      entries.emplace_back(static_cast<int>(mat.i[k]), static_cast<int>(col), mat.x[k]);
    }
  }
  SparseMatrix result(mat.m, mat.n);
  // Row order within a column does not matter, and duplicates are summed: entries 1 and 2 at one
  // position become 3.
  result.setFromTriplets(entries.begin(), entries.end());
  return result;
}

bool ValidBounds(const c_float* l, const c_float* u, c_int m) {
  if (m > 0 && (l == nullptr || u == nullptr)) return false;
  for (c_int row = 0; row < m; ++row) {
    // NaN needs its own tests because l > u is false for it. Infinite bounds pass and are clipped
    // on copying.
    if (std::isnan(l[row]) || std::isnan(u[row]) || l[row] > u[row]) return false;
  }
  return true;
}

bool FiniteVector(const c_float* v, c_int size) {
  for (c_int k = 0; k < size; ++k) {
    if (!std::isfinite(v[k])) return false;
  }
  return true;
}

Eigen::VectorXd ClippedCopy(const c_float* v, c_int size) {
  Eigen::VectorXd result(size);
  // An infinite bound becomes exactly OSQP_INFTY in size, which LowerBounded and UpperBounded then
  // read as no bound.
  for (c_int k = 0; k < size; ++k) result[k] = std::fmin(std::fmax(v[k], -OSQP_INFTY), OSQP_INFTY);
  return result;
}

}  // namespace

std::optional<Problem> ReadProblem(const OSQPData* data) {
  if (data == nullptr || data->n <= 0 || data->m < 0 || data->q == nullptr) return std::nullopt;
  const c_int n = data->n;
  const c_int m = data->m;
  if (!WellFormed(data->P, n, n, true) || !WellFormed(data->A, m, n, false)) return std::nullopt;
  if (!FiniteVector(data->q, n) || !ValidBounds(data->l, data->u, m)) return std::nullopt;

  Problem problem;
  problem.n = n;
  problem.m = m;
  problem.p_upper = ToSparse(*data->P);
  problem.a = ToSparse(*data->A);
  problem.a_transposed = problem.a.transpose();
  problem.q = Eigen::Map<const Eigen::VectorXd>(data->q, n);
  problem.l = ClippedCopy(data->l, m);
  problem.u = ClippedCopy(data->u, m);
  return problem;
}

Eigen::VectorXd Problem::TimesP(const Eigen::VectorXd& x) const {
  // Mirrors the stored triangle. For P = [[4, 1], [1, 2]] and x = (1, 0) this gives (4, 1); a
  // plain product with p_upper would give (4, 0).
  return p_upper.selfadjointView<Eigen::Upper>() * x;
}

double Problem::Objective(const Eigen::VectorXd& x) const {
  return 0.5 * x.dot(TimesP(x)) + q.dot(x);
}

double InfNorm(const Eigen::VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.lpNorm<Eigen::Infinity>();
}

}  // namespace admm_qp
