#include "kinematics/ikfast_tarvo_equations.h"

#include <Eigen/Dense>

#include <cmath>

namespace ikfast_tarvo::detail {
namespace {

// A trig polynomial of degree one in each of q1 and q6: c[a][b] with a over
// {1, cos q1, sin q1} and b over {1, cos q6, sin q6}.
struct Bilinear {
  double c[3][3] = {};
};

Bilinear operator+(const Bilinear& x, const Bilinear& y) {
  Bilinear r;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) r.c[a][b] = x.c[a][b] + y.c[a][b];
  return r;
}
Bilinear operator*(double s, const Bilinear& x) {
  Bilinear r;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) r.c[a][b] = s * x.c[a][b];
  return r;
}
Bilinear operator-(const Bilinear& x, const Bilinear& y) { return x + (-1.0) * y; }
Bilinear constant(double value) {
  Bilinear r;
  r.c[0][0] = value;
  return r;
}
Bilinear monomial(int a, int b) {
  Bilinear r;
  r.c[a][b] = 1;
  return r;
}

// Degree two in each of q1 and q6: c[a][b] with a over q1's and b over q6's
// {1, cos, sin, cos 2q, sin 2q}.
struct Biquadratic {
  double c[5][5] = {};
};

Biquadratic operator-(const Biquadratic& x, const Biquadratic& y) {
  Biquadratic r;
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b) r.c[a][b] = x.c[a][b] - y.c[a][b];
  return r;
}

// Product of two basis functions of {1, cos, sin} on {1, cos, sin, cos 2q, sin 2q}: one or two
// weighted terms.
struct BasisProduct {
  int count;
  int index[2];
  double weight[2];
};
constexpr BasisProduct kBasisProduct[3][3] = {
    {{1, {0, 0}, {1, 0}}, {1, {1, 0}, {1, 0}}, {1, {2, 0}, {1, 0}}},
    {{1, {1, 0}, {1, 0}}, {2, {0, 3}, {0.5, 0.5}}, {1, {4, 0}, {0.5, 0}}},
    {{1, {2, 0}, {1, 0}}, {1, {4, 0}, {0.5, 0}}, {2, {0, 3}, {0.5, -0.5}}},
};

Biquadratic multiply(const Bilinear& x, const Bilinear& y) {
  Biquadratic r;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
          const double w = x.c[a][b] * y.c[p][q];
          if (w == 0) continue;
          const BasisProduct& first = kBasisProduct[a][p];
          const BasisProduct& second = kBasisProduct[b][q];
          for (int i = 0; i < first.count; ++i)
            for (int j = 0; j < second.count; ++j)
              r.c[first.index[i]][second.index[j]] += w * first.weight[i] * second.weight[j];
        }
  return r;
}

// The remainders of the three s modulo the arm-plane equation: s = plane * m + remainder with m
// and the remainder of degree one. On the solutions the two agree. The system is the same for
// the three; it is factorised once.
std::array<Bilinear, 3> reduceModulo(const std::array<Biquadratic, 3>& s, const Bilinear& plane) {
  Eigen::Matrix<double, 25, 18> system = Eigen::Matrix<double, 25, 18>::Zero();
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const Biquadratic product = multiply(plane, monomial(a, b));
      for (int p = 0; p < 5; ++p)
        for (int q = 0; q < 5; ++q) system(p + 5 * q, 3 * a + b) = product.c[p][q];
      system(5 * b + a, 9 + 3 * a + b) = 1;  // entry (a, b) of the remainder
    }
  const Eigen::ColPivHouseholderQR<Eigen::Matrix<double, 25, 18>> qr(system);
  std::array<Bilinear, 3> r;
  for (int k = 0; k < 3; ++k) {
    Eigen::Matrix<double, 25, 1> rhs;
    for (int p = 0; p < 5; ++p)
      for (int q = 0; q < 5; ++q) rhs(p + 5 * q) = s[k].c[p][q];
    const Eigen::Matrix<double, 18, 1> x = qr.solve(rhs);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) r[k].c[a][b] = x(9 + 3 * a + b);
  }
  return r;
}

// Coefficients in lambda^i w^j of (1 + lambda^2)(1 + w^2) times the polynomial, with
// lambda = tan(q1 / 2) and w = tan(q6 / 2).
using HalfTangentPoly = std::array<std::array<double, 3>, 3>;
HalfTangentPoly toHalfTangent(const Bilinear& x) {
  static constexpr double kBasis[3][3] = {{1, 0, 1}, {1, 0, -1}, {0, 2, 0}};
  HalfTangentPoly r{};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] += x.c[a][b] * kBasis[a][i] * kBasis[b][j];
  return r;
}

}  // namespace

// The first two equations are the wrist centre lying in the arm plane, times 1 and u. The other
// two say that the elbow, on the circle of the upper arm, lies both at the forearm's length from
// the wrist centre and on the line the joint-5 axis fixes; they are the common linear factor, in
// the half angle of joint 2, of those two conditions.
std::array<double, 72> equationCoefficients(const Target& t) {
  const Vec3& pw = t.pw;
  const Vec3& x6 = t.x6;
  const Vec3& y6 = t.y6;
  const double d5 = kD5;
  const double l = kUpperArm;

  Bilinear plane;  // (wrist centre) . z1
  plane.c[1][0] = pw[1];
  plane.c[2][0] = -pw[0];
  plane.c[1][1] = d5 * y6[1];
  plane.c[2][1] = -d5 * y6[0];
  plane.c[1][2] = d5 * x6[1];
  plane.c[2][2] = -d5 * x6[0];

  // Wrist centre and joint-5 axis in the arm plane's coordinates (x1, -z).
  Bilinear px;
  px.c[1][0] = pw[0];
  px.c[2][0] = pw[1];
  px.c[1][1] = d5 * y6[0];
  px.c[1][2] = d5 * x6[0];
  px.c[2][1] = d5 * y6[1];
  px.c[2][2] = d5 * x6[1];
  Bilinear py;
  py.c[0][0] = -pw[2];
  py.c[0][1] = -d5 * y6[2];
  py.c[0][2] = -d5 * x6[2];
  Bilinear zx;
  zx.c[1][1] = -y6[0];
  zx.c[1][2] = -x6[0];
  zx.c[2][1] = -y6[1];
  zx.c[2][2] = -x6[1];
  Bilinear zy;
  zy.c[0][1] = y6[2];
  zy.c[0][2] = x6[2];
  // Squared distance of the wrist centre, its product with the axis, and their cross product.
  Bilinear rho;
  rho.c[0][0] = dot(pw, pw) + d5 * d5;
  rho.c[0][1] = 2 * d5 * dot(pw, y6);
  rho.c[0][2] = 2 * d5 * dot(pw, x6);
  Bilinear along;
  along.c[0][0] = -d5;
  along.c[0][1] = -dot(pw, y6);
  along.c[0][2] = -dot(pw, x6);
  const Vec3 u6 = cross(pw, y6);
  const Vec3 v6 = cross(pw, x6);
  Bilinear across;
  across.c[1][1] = -u6[1];
  across.c[2][1] = u6[0];
  across.c[1][2] = -v6[1];
  across.c[2][2] = v6[0];

  // Line condition, b0 c^2 + b1 c s + b2 s^2 = 0, and circle condition, t0 c^2 + t1 c s + t2 s^2,
  // in c = cos h and s = sin h with h half the model angle of joint 2.
  const Bilinear k0 = kA3 * across - kD4 * along;
  const Bilinear wr = kA3 * zx + kD4 * zy;
  const Bilinear wi = kA3 * zy - kD4 * zx;
  const Bilinear b0 = k0 - l * wi;
  const Bilinear b1 = 2 * l * wr;
  const Bilinear b2 = k0 + l * wi;
  const Bilinear n = rho + constant(l * l - kA3 * kA3 - kD4 * kD4);
  const Bilinear t0 = n - 2 * l * px;
  const Bilinear t1 = -4 * l * py;
  const Bilinear t2 = n + 2 * l * px;
  const auto [r1, r2, r3] =
      reduceModulo({multiply(b0, t1) - multiply(b1, t0), multiply(b0, t2) - multiply(b2, t0),
                    multiply(b1, t2) - multiply(b2, t1)},
                   plane);

  // cos h = co - u so and sin h = so + u co, divided by cos(q2 / 2).
  const double co = std::cos(kShoulderOffset / 2);
  const double so = std::sin(kShoulderOffset / 2);
  const std::array<Bilinear, 4> constantPart = {plane, Bilinear{}, co * r1 + so * r2,
                                                co * r2 + so * r3};
  const std::array<Bilinear, 4> uPart = {Bilinear{}, plane, co * r2 - so * r1, co * r3 - so * r2};

  std::array<double, 72> op{};
  for (int j = 0; j < 4; ++j) {
    const HalfTangentPoly a = toHalfTangent(constantPart[j]);
    const HalfTangentPoly b = toHalfTangent(uPart[j]);
    for (int k = 0; k < 3; ++k) {
      double* row = &op[24 * k + 6 * j];
      row[0] = a[k][0];
      row[1] = b[k][0];
      row[2] = a[k][1];
      row[3] = b[k][1];
      row[4] = a[k][2];
      row[5] = b[k][2];
    }
  }
  return op;
}

}  // namespace ikfast_tarvo::detail
