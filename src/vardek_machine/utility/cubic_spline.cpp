/*
 * Fits a piecewise cubic through knots and evaluates it. A load checks and copies its input, then
 * solves a tridiagonal system for the second derivative at each knot. Evaluation finds the segment
 * around u by bisection and builds its cubic from the values and curvatures at the two ends. The
 * search relies on abscissae in ascending order, which a load does not check.
 */
#include "vardek_machine/utility/cubic_spline.h"

#include <cstddef>

namespace orvis::arm_control::machine::utility {

namespace {

constexpr double kEqualKnotWidth = 0.005;  // stands in for the width of two equal abscissae

bool IsKnownType(cubicSpline::_BoundType type) {
  return type == cubicSpline::BoundType_First_Derivative ||
         type == cubicSpline::BoundType_Second_Derivative;
}

}  // namespace

bool cubicSpline::loadData(const double* x, const double* y, int n, double left, double right,
                           _BoundType type) {
  // Checked before anything is stored, so a refused load keeps the former spline. Three knots are
  // the fewest that leave an inner row, which the end-curvature solve addresses as both 1 and n -
  // 2.
  if (x == nullptr || y == nullptr || n < 3 || !IsKnownType(type)) return false;
  x_.assign(x, x + n);
  y_.assign(y, y + n);
  m_.assign(n, 0.0);
  left_ = left;
  right_ = right;
  computeSpline(type);
  return true;
}

bool cubicSpline::loadData(const std::vector<double>& x, const std::vector<double>& y, int n,
                           double left, double right, _BoundType type) {
  if (n < 0 || static_cast<size_t>(n) > x.size() || static_cast<size_t>(n) > y.size()) {
    return false;
  }
  return loadData(x.data(), y.data(), n, left, right, type);
}

// Tridiagonal system of the knot curvatures, solved by forward elimination and back
// substitution. With end slopes all n rows are solved; with end curvatures only the inner ones.
void cubicSpline::computeSpline(_BoundType type) {
  const size_t n = x_.size();
  std::vector<double> b(n, 2.0);       // diagonal
  std::vector<double> h(n, 0.0);       // signed knot widths
  std::vector<double> mu(n, 0.0);      // lower diagonal
  std::vector<double> lambda(n, 0.0);  // upper diagonal
  std::vector<double> f(n, 0.0);       // slopes of the chords
  std::vector<double> d(n, 0.0);       // right-hand side
  std::vector<double> c(n, 0.0);       // eliminated upper diagonal
  std::vector<double> e(n, 0.0);       // eliminated right-hand side

  for (size_t i = 0; i + 1 < n; ++i) {
    const double width = x_[i + 1] - x_[i];
    h[i] = width == 0.0 ? kEqualKnotWidth : width;
    f[i] = (y_[i + 1] - y_[i]) / h[i];
  }
  for (size_t i = 1; i + 1 < n; ++i) {
    mu[i] = h[i - 1] / (h[i] + h[i - 1]);
    lambda[i] = h[i] / (h[i] + h[i - 1]);
    d[i] = 6.0 * (f[i] - f[i - 1]) / (h[i] + h[i - 1]);
  }
  mu[n - 1] = 1.0;
  lambda[0] = 1.0;

  if (type == BoundType_First_Derivative) {
    d[0] = 6.0 * (f[0] - left_) / h[0];
    d[n - 1] = 6.0 * (right_ - f[n - 2]) / h[n - 2];
    c[0] = lambda[0] / b[0];
    for (size_t i = 1; i + 1 < n; ++i) c[i] = lambda[i] / (b[i] - c[i - 1] * mu[i]);
    e[0] = d[0] / b[0];
    for (size_t i = 1; i < n; ++i) e[i] = (d[i] - e[i - 1] * mu[i]) / (b[i] - c[i - 1] * mu[i]);
    m_[n - 1] = e[n - 1];
    // Runs from n - 2 down to 0; the decrement inside the test lets the unsigned index stop
    // without wrapping in the body.
    for (size_t i = n - 1; i-- > 0;) m_[i] = e[i] - m_[i + 1] * c[i];
    return;
  }

  // The end curvatures are known, so their terms move to the right-hand side; with n = 3 both
  // corrections fall on row 1.
  d[1] -= mu[1] * left_;
  d[n - 2] -= lambda[n - 2] * right_;
  c[1] = lambda[1] / b[1];
  for (size_t i = 2; i + 2 < n; ++i) c[i] = lambda[i] / (b[i] - c[i - 1] * mu[i]);
  e[1] = d[1] / b[1];
  for (size_t i = 2; i + 1 < n; ++i) e[i] = (d[i] - e[i - 1] * mu[i]) / (b[i] - c[i - 1] * mu[i]);
  m_[n - 2] = e[n - 2];
  for (size_t i = n - 2; i-- > 1;) m_[i] = e[i] - m_[i + 1] * c[i];
  m_[0] = left_;
  m_[n - 1] = right_;
}

bool cubicSpline::getYbyX(const double& u, double& v) const {
  if (x_.empty()) return false;
  size_t lo = 0;
  size_t hi = x_.size() - 1;
  // A u outside the knots ends in the first or the last segment. Equal knots in the middle are
  // passed over: for 0, 1, 1, 2 and u = 1 the search ends on the segment from 1 to 2, while for 0,
  // 1, 1 it ends on the zero-width pair refused below.
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (x_[mid] > u) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  const double width = x_[hi] - x_[lo];
  if (width == 0.0) return false;
  const double b = (u - x_[lo]) / width;
  const double a = (x_[hi] - u) / width;
  v = (m_[hi] * (b * b * b - b) + (a * a * a - a) * m_[lo]) * width * width / 6.0 +
      (y_[lo] * a + y_[hi] * b);
  return true;
}

}  // namespace orvis::arm_control::machine::utility
