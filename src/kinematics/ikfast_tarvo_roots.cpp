/*
 * Finds the real common roots of four polynomial equations by an eigenvalue computation. The
 * equations become an 8 x 8 matrix polynomial of degree two in lambda, acting on a vector of
 * monomials in u and w; its eigenvalues give lambda and its eigenvectors give u and w. The leading
 * matrix has to be invertible, so assembly and factorisation repeat under changes of variable
 * until one works. A LAPACK failure in the solve or eigenvalue step returns an empty list, while
 * an eigenpair that fails a check is just skipped.
 */
#include "kinematics/ikfast_tarvo_roots.h"

#include <cmath>

extern "C" {
// Fortran interface: arguments go by address and matrices are stored by column, so entry (r, c) of
// an 8 x 8 matrix sits at r + 8 * c.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info);
}

namespace ikfast_tarvo::detail {
namespace {

// Imaginary part of a real eigenvalue, zero of the eigenvector's lead entry.
constexpr double kImaginaryThresh = 5e-5;
constexpr double kPivotTol = 2.842170943040401e-14;  // 2^-45
// dgeev's workspace; its size decides the blocking of the eigenvectors' back-transformation.
constexpr int kLapackWork = 3840;

// Substitutions lambda = (l0 mu + l1) / (l2 mu + l3) tried while the leading matrix is singular.
constexpr double kSubstitutions[4][4] = {{1, -1, 1, 1}, {1, 0, -2, 1}, {1, 1, 2, 0}, {1, -1, 4, 1}};

// Factorises m2 in place; false when it fails or a pivot is too small.
bool factorise(std::array<double, 64>& m2, std::array<int, 8>& pivots) {
  const int n = 8;
  int info = 0;
  dgetrf_(&n, &n, m2.data(), &n, pivots.data(), &info);
  if (info != 0) return false;
  for (int i = 0; i < 8; ++i) {
    // The diagonal now holds the pivots of U. The limit is absolute, about 2.8e-12, so it depends
    // on the scale of the coefficients.
    if (std::fabs(m2[i + 8 * i]) < 100 * kPivotTol) return false;
  }
  return true;
}

}  // namespace

Roots findRoots(const std::array<double, 72>& op) {
  std::array<double, 64> m[3];
  std::array<int, 8> pivots{};
  const double* substitution = nullptr;
  bool regular = false;
  for (int attempt = 0; attempt <= 4 && !regular; ++attempt) {
    for (auto& matrix : m) matrix.fill(0);
    substitution = attempt == 0 ? nullptr : kSubstitutions[attempt - 1];
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 6; ++k) {
        const int n = 6 * j + k;
        double a = op[48 + n], b = op[24 + n], c = op[n];  // lambda^2, lambda^1, lambda^0
        if (substitution != nullptr) {
          const double l0 = substitution[0], l1 = substitution[1];
          const double l2 = substitution[2], l3 = substitution[3];
          // Multiplying by (l2 mu + l3)^2 keeps the equation quadratic in mu. With (1, -1, 1, 1),
          // mu2 is a + b + c, the value at lambda = 1, so the new leading matrix can be regular
          // where the old one is singular.
          const double mu2 = l0 * l0 * a + l0 * l2 * b + l2 * l2 * c;
          const double mu1 = 2 * l0 * l1 * a + (l0 * l3 + l1 * l2) * b + 2 * l2 * l3 * c;
          const double mu0 = l1 * l1 * a + l1 * l3 * b + l3 * l3 * c;
          a = mu2, b = mu1, c = mu0;
        }
        const double values[3] = {c, b, a};
        for (int power = 0; power < 3; ++power) {
          // The columns stand for 1, u, w, uw, w^2, uw^2, w^3, uw^3. Each equation fills row j + 4
          // as it is and row j multiplied by w, a shift of two columns, which makes eight rows
          // from four equations.
          m[power][(j + 4) + 8 * k] = values[power];
          m[power][j + 8 * (k + 2)] = values[power];
        }
      }
    }
    std::array<double, 64> lu = m[2];
    regular = factorise(lu, pivots);
    if (regular) m[2] = lu;
  }
  if (!regular) return {};

  // m2 S = (-m0, -m1), then the companion matrix of the quadratic eigenproblem.
  std::array<double, 128> s;
  for (int i = 0; i < 64; ++i) {
    s[i] = -m[0][i];
    s[64 + i] = -m[1][i];
  }
  const int n8 = 8, n16 = 16;
  int info = 0;
  const char noTranspose = 'N';
  dgetrs_(&noTranspose, &n8, &n16, m[2].data(), &n8, pivots.data(), s.data(), &n8, &info);
  if (info != 0) return {};
  std::array<double, 256> companion{};
  // The identity block makes each eigenvector (x, mu x); the lower half carries the quadratic
  // equation itself.
  for (int i = 0; i < 8; ++i) companion[i + 16 * (8 + i)] = 1;
  for (int col = 0; col < 16; ++col)
    for (int row = 0; row < 8; ++row) companion[(8 + row) + 16 * col] = s[row + 8 * col];
  std::array<double, 16> wr, wi;
  std::array<double, 256> vr;
  std::array<double, kLapackWork> workspace;
  double vl = 0;
  const int one = 1, work = kLapackWork;
  const char noLeft = 'N', right = 'V';
  dgeev_(&noLeft, &right, &n16, companion.data(), &n16, wr.data(), wi.data(), &vl, &one, vr.data(),
         &n16, workspace.data(), &work, &info);
  if (info != 0) return {};

  Roots roots;
  for (int j = 0; j < 16; ++j) {
    if (std::fabs(wi[j]) >= kImaginaryThresh) continue;
    // The half of the eigenvector (x, mu x) with the larger entries.
    const double* e = &vr[16 * j + (std::fabs(wr[j]) > 1 ? 8 : 0)];
    if (std::fabs(e[0]) < kPivotTol) continue;
    double r[7];
    double sum = 0;
    for (int i = 0; i < 7; ++i) {
      r[i] = e[i + 1] / e[0];
      sum += std::fabs(r[i]);
    }
    // Only vectors whose entries really are products of one u and one w pass. The bound grows with
    // the entries: for u = w = 1 the sum is 7 and the bound 0.071.
    const double bound = 0.01 * (0.1 + sum);
    if (std::fabs(r[0] * r[1] - r[2]) >= bound || std::fabs(r[1] * r[1] - r[3]) >= bound ||
        std::fabs(r[0] * r[3] - r[4]) >= bound || std::fabs(r[1] * r[3] - r[5]) >= bound ||
        std::fabs(r[0] * r[5] - r[6]) >= bound) {
      continue;
    }
    Triple triple;
    triple.lambda = wr[j];
    // The eigenvalue is mu here, so the substitution that gave the regular matrix is applied: mu =
    // 3 under (1, -1, 1, 1) gives lambda = 2 / 4 = 0.5.
    if (substitution != nullptr) {
      triple.lambda =
          (substitution[0] * wr[j] + substitution[1]) / (substitution[2] * wr[j] + substitution[3]);
    }
    // a means |w| < 1 and b means |u| < 1. Each branch takes the ratios with the largest
    // denominators, to limit rounding error: for w = 0.5 and u = 4, w comes from uw / u = 2 / 4.
    const bool a = std::fabs(e[0]) > std::fabs(e[2]);
    const bool b = std::fabs(e[0]) > std::fabs(e[1]);
    if (a && b) {
      triple.w = e[2] / e[0];
      triple.u = e[1] / e[0];
    } else if (a) {
      triple.w = e[3] / e[1];
      triple.u = e[1] / e[0];
    } else if (b) {
      triple.w = e[6] / e[4];
      triple.u = e[7] / e[6];
    } else {
      triple.w = e[7] / e[5];
      triple.u = e[7] / e[6];
    }
    roots.push_back(triple);
  }
  return roots;
}

}  // namespace ikfast_tarvo::detail
