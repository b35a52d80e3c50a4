#include "kinematics/ikfast_tarvo.h"

#include <Eigen/Dense>

#include <array>
#include <cmath>
#include <vector>

#include "kinematics/ikfast_guards.h"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info);
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda,
            double* wr, double* wi, double* vl, const int* ldvl, double* vr, const int* ldvr,
            double* work, const int* lwork, int* info);
}

namespace ikfast_tarvo {
namespace {

constexpr double IKFAST_SOLUTION_THRESH = 1e-6;
constexpr double IKFAST_EVALCOND_THRESH = 0.03;
constexpr double kPi = 3.14159265358979;
constexpr double kTwoPi = 6.28318530717959;
constexpr double kHalfPi = 1.5707963267949;

// The model (see the header).
constexpr double kD1 = 0.328;
constexpr double kUpperArm = 0.40310999864793257;
constexpr double kElbowDelta = 0.1243518652935675;
constexpr double kA3 = -0.05;
constexpr double kD4 = 0.4;
constexpr double kD5 = -0.136;
constexpr double kD6 = 0.1035;
constexpr double kInverseD5 = 7.35294117647059;  // 1 / 0.136
// Joint-2 and joint-3 angle offset of the model.
constexpr double kShoulderOffset = -1.5707963267948966 + kElbowDelta;

// Root search: imaginary part of a real eigenvalue, zero of the eigenvector's lead entry.
constexpr double kImaginaryThresh = 5e-5;
constexpr double kPivotTol = 2.842170943040401e-14;  // 2^-45
constexpr double kSpecialAngleThresh = 5e-6;
constexpr int kLapackWork = 3840;

// MD5 of ikfast_tarvo_model.txt.
constexpr char kKinematicsHash[] =
    "<robot:GenericRobot - TVR5-Q800-H4T3N4P (862b9bd31779cfe263a80d09eb815263)>";

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 combine(double s, const Vec3& a, double t, const Vec3& b) {
  return {s * a[0] + t * b[0], s * a[1] + t * b[1], s * a[2] + t * b[2]};
}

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

// Degree two in each, on {1, cos, sin, cos 2q, sin 2q}.
using Biquadratic = Eigen::Matrix<double, 5, 5>;

// Product of two basis functions of {1, cos, sin} on {1, cos, sin, cos 2q, sin 2q}.
Eigen::Matrix<double, 5, 1> basisProduct(int a, int b) {
  Eigen::Matrix<double, 5, 1> r = Eigen::Matrix<double, 5, 1>::Zero();
  if (a == 0 || b == 0) {
    r(a + b) = 1;
  } else if (a == b) {
    r(0) = 0.5;
    r(3) = a == 1 ? 0.5 : -0.5;
  } else {
    r(4) = 0.5;
  }
  return r;
}

Biquadratic multiply(const Bilinear& x, const Bilinear& y) {
  Biquadratic r = Biquadratic::Zero();
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
          const double w = x.c[a][b] * y.c[p][q];
          if (w != 0) r += w * basisProduct(a, p) * basisProduct(b, q).transpose();
        }
  return r;
}

Bilinear monomial(int a, int b) {
  Bilinear r;
  r.c[a][b] = 1;
  return r;
}

// The remainder of s modulo the arm-plane equation: s = plane * m + remainder with m and the
// remainder of degree one. On the solutions the two agree.
Bilinear reduceModulo(const Biquadratic& s, const Bilinear& plane) {
  Eigen::Matrix<double, 25, 18> system = Eigen::Matrix<double, 25, 18>::Zero();
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      const Biquadratic product = multiply(plane, monomial(a, b));
      system.col(3 * a + b) = Eigen::Map<const Eigen::Matrix<double, 25, 1>>(product.data());
      system(5 * b + a, 9 + 3 * a + b) = 1;  // column-major index of entry (a, b)
    }
  const Eigen::Matrix<double, 25, 1> rhs = Eigen::Map<const Eigen::Matrix<double, 25, 1>>(s.data());
  const Eigen::Matrix<double, 18, 1> x = system.colPivHouseholderQr().solve(rhs);
  Bilinear r;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) r.c[a][b] = x(9 + 3 * a + b);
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

// Target with the wrist shift applied.
struct Target {
  Vec3 x6, y6, z6;
  Vec3 pw;  // centre of joint 5's frame, relative to the shoulder
  Vec3 p;
};

Target makeTarget(const IkReal* eetrans, const IkReal* eerot) {
  Target t;
  t.x6 = {eerot[0], eerot[3], eerot[6]};
  t.y6 = {eerot[1], eerot[4], eerot[7]};
  t.z6 = {eerot[2], eerot[5], eerot[8]};
  t.p = {eetrans[0], eetrans[1], eetrans[2]};
  t.pw = combine(1, t.p, -kD6, t.z6);
  t.pw[2] -= kD1;
  return t;
}

// The 72 coefficients of four equations in 1, u, w, uw, w^2, uw^2 (u = tan(q2 / 2)), quadratic in
// lambda: 24 for lambda^0, 24 for lambda^1, 24 for lambda^2. The first two are the wrist centre
// lying in the arm plane, times 1 and u. The other two say that the elbow, on the circle of the
// upper arm, lies both at the forearm's length from the wrist centre and on the line the joint-5
// axis fixes; they are the common linear factor, in the half angle of joint 2, of those two
// conditions.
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
  const Bilinear r1 = reduceModulo(multiply(b0, t1) - multiply(b1, t0), plane);
  const Bilinear r2 = reduceModulo(multiply(b0, t2) - multiply(b2, t0), plane);
  const Bilinear r3 = reduceModulo(multiply(b1, t2) - multiply(b2, t1), plane);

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

// One root of the system: tan of the half angles of joints 1, 6 and 2.
struct Triple {
  double lambda, w, u;
};

// Substitutions lambda = (l0 mu + l1) / (l2 mu + l3) tried while the leading matrix is singular.
constexpr double kSubstitutions[4][4] = {{1, -1, 1, 1}, {1, 0, -2, 1}, {1, 1, 2, 0}, {1, -1, 4, 1}};

// Factorises m2 in place; false when it fails or a pivot is too small.
bool factorise(std::array<double, 64>& m2, std::array<int, 8>& pivots) {
  const int n = 8;
  int info = 0;
  dgetrf_(&n, &n, m2.data(), &n, pivots.data(), &info);
  if (info != 0) return false;
  for (int i = 0; i < 8; ++i) {
    if (std::fabs(m2[i + 8 * i]) < 100 * kPivotTol) return false;
  }
  return true;
}

std::vector<Triple> findRoots(const std::array<double, 72>& op) {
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
          const double mu2 = l0 * l0 * a + l0 * l2 * b + l2 * l2 * c;
          const double mu1 = 2 * l0 * l1 * a + (l0 * l3 + l1 * l2) * b + 2 * l2 * l3 * c;
          const double mu0 = l1 * l1 * a + l1 * l3 * b + l3 * l3 * c;
          a = mu2, b = mu1, c = mu0;
        }
        const double values[3] = {c, b, a};
        for (int power = 0; power < 3; ++power) {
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
  const int n8 = 8, n16 = 16, one = 1, work = kLapackWork;
  int info = 0;
  const char noTranspose = 'N';
  dgetrs_(&noTranspose, &n8, &n16, m[2].data(), &n8, pivots.data(), s.data(), &n8, &info);
  if (info != 0) return {};
  std::array<double, 256> companion{};
  for (int i = 0; i < 8; ++i) companion[i + 16 * (8 + i)] = 1;
  for (int col = 0; col < 16; ++col)
    for (int row = 0; row < 8; ++row) companion[(8 + row) + 16 * col] = s[row + 8 * col];
  std::array<double, 16> wr, wi;
  std::array<double, 256> vr;
  std::vector<double> workspace(kLapackWork);
  double vl = 0;
  const char noLeft = 'N', right = 'V';
  dgeev_(&noLeft, &right, &n16, companion.data(), &n16, wr.data(), wi.data(), &vl, &one, vr.data(),
         &n16, workspace.data(), &work, &info);
  if (info != 0) return {};

  std::vector<Triple> roots;
  for (int j = 0; j < 16; ++j) {
    if (std::fabs(wi[j]) >= kImaginaryThresh) continue;
    const double* e = &vr[16 * j + (std::fabs(wr[j]) > 1 ? 8 : 0)];
    if (std::fabs(e[0]) < kPivotTol) continue;
    double r[7];
    double sum = 0;
    for (int i = 0; i < 7; ++i) {
      r[i] = e[i + 1] / e[0];
      sum += std::fabs(r[i]);
    }
    const double bound = 0.01 * (0.1 + sum);
    if (std::fabs(r[0] * r[1] - r[2]) >= bound || std::fabs(r[1] * r[1] - r[3]) >= bound ||
        std::fabs(r[0] * r[3] - r[4]) >= bound || std::fabs(r[1] * r[3] - r[5]) >= bound ||
        std::fabs(r[0] * r[5] - r[6]) >= bound) {
      continue;
    }
    Triple triple;
    triple.lambda = wr[j];
    if (substitution != nullptr) {
      triple.lambda =
          (substitution[0] * wr[j] + substitution[1]) / (substitution[2] * wr[j] + substitution[3]);
    }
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

// Angle of a half tangent with its cosine and sine, brought into [-pi, pi].
struct Angle {
  double value = std::nan("");
  double c = 0, s = 0;
};

Angle fromHalfTangent(double t) {
  Angle a;
  a.value = 2 * std::atan(t);
  if (std::isinf(t)) {
    a.c = std::cos(a.value);
    a.s = std::sin(a.value);
  } else {
    a.c = (1 - t * t) / (1 + t * t);
    a.s = 2 * t / (1 + t * t);
  }
  return a;
}

Angle fromValue(double value) {
  if (value > kPi) {
    value -= kTwoPi;
  } else if (value < -kPi) {
    value += kTwoPi;
  }
  return Angle{value, std::cos(value), std::sin(value)};
}

bool sameAngles(const Angle* x, const Angle* y, int count) {
  for (int i = 0; i < count; ++i) {
    if (std::fabs(x[i].c - y[i].c) > IKFAST_SOLUTION_THRESH ||
        std::fabs(x[i].s - y[i].s) > IKFAST_SOLUTION_THRESH) {
      return false;
    }
  }
  return true;
}

// One joint's value with its index and count bytes.
struct JointValue {
  Angle angle;
  unsigned char index = 255, second = 255, count = 255;
};

// Drops, for each kept entry in order, the first later one with the same angles; the dropped
// entry's number becomes the kept one's second index.
template <typename Entry, typename Angles, typename OnDuplicate>
void dropDuplicates(std::vector<Entry>& entries, int count, Angles angles,
                    OnDuplicate onDuplicate) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (sameAngles(angles(entries[i]), angles(entries[j]), count)) {
        onDuplicate(entries[i], entries[j]);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(j));
        break;
      }
    }
  }
}

// Joints 1, 2 and 6 of one root.
struct ArmRoot {
  std::array<Angle, 3> angles;  // joint 1, joint 2, joint 6
  int number = 0;
  int duplicate = -1;
};

// Frame quantities of one root that joints 3 to 5 are solved from.
struct RootFrame {
  Vec3 x1, z1, x5, y5;
  Vec3 upperArm;  // shoulder to elbow
  Vec3 forearm;   // elbow to wrist centre
};

RootFrame frameOf(const Target& t, const ArmRoot& root, double q2) {
  const Angle& q1 = root.angles[0];
  const Angle& q6 = root.angles[2];
  RootFrame f;
  f.x1 = {q1.c, q1.s, 0};
  f.z1 = {-q1.s, q1.c, 0};
  f.y5 = combine(q6.s, t.x6, q6.c, t.y6);
  f.x5 = combine(q6.c, t.x6, -q6.s, t.y6);
  const double theta2 = q2 + kShoulderOffset;
  f.upperArm = {kUpperArm * std::cos(theta2) * q1.c, kUpperArm * std::cos(theta2) * q1.s,
                -kUpperArm * std::sin(theta2)};
  const Vec3 wrist = combine(1, t.pw, kD5, f.y5);
  f.forearm = combine(1, wrist, -1, f.upperArm);
  return f;
}

// Residual of the joint-4 sign: the forearm across the joint-5 axis is d4 sin q4.
double joint4Residual(const RootFrame& f, double s4) {
  return -dot(f.forearm, cross(f.y5, f.z1)) - kD4 * s4;  // z4 = -y5
}

// Joint 3 from the joint-5 axis, which lies along x3 scaled by sin q4.
bool joint3FromAxis(const RootFrame& f, double q2, double s4, double& q3) {
  const CheckValue flip = IKPowWithIntegerCheck(IKsign(s4), -1);
  const double zx = -dot(f.x1, f.y5);
  const double zy = f.y5[2];
  const CheckValue phi = IKatan2WithCheck(zy, zx);
  if (!flip.valid || !phi.valid) return false;
  q3 = q2 - (phi.value - kHalfPi + kHalfPi * flip.value);
  return true;
}

// x3 from the forearm, which is a3 x3 + d4 z3 whatever joint 4.
Vec3 x3FromForearm(const RootFrame& f) {
  const double vx = dot(f.forearm, f.x1);
  const double vy = -f.forearm[2];
  const double norm = kA3 * kA3 + kD4 * kD4;
  const double cx = (vx * kA3 - vy * kD4) / norm;  // v / (a3 - i d4)
  const double cy = (vy * kA3 + vx * kD4) / norm;
  return {cx * f.x1[0], cx * f.x1[1], -cy};
}

bool joint5FromAxis(const RootFrame& f, const Target& t, double s4, double& q5) {
  const CheckValue flip = IKPowWithIntegerCheck(IKsign(s4), -1);
  const CheckValue angle = IKatan2WithCheck(-dot(f.z1, t.z6), dot(f.z1, f.x5));
  if (!flip.valid || !angle.valid) return false;
  q5 = angle.value - kHalfPi + kHalfPi * flip.value;
  return true;
}

// Joint 5 from x4 = cos q4 x3 + sin q4 z1.
bool joint5FromX4(const RootFrame& f, const Target& t, const Vec3& x3, double c4, double s4,
                  double& q5) {
  const Vec3 x4 = combine(c4, x3, s4, f.z1);
  const CheckValue angle = IKatan2WithCheck(-dot(x4, t.z6), dot(x4, f.x5));
  if (!angle.valid) return false;
  q5 = angle.value;
  return true;
}

bool nearAngle(double angle, double value) {
  return std::fabs(-kPi + IKfmod(kPi + std::fabs(angle - value), kTwoPi)) < kSpecialAngleThresh;
}

bool poseMatches(const Target& t, const double q[6]) {
  IkReal trans[3], rot[9];
  ComputeFk(q, trans, rot);
  const double residuals[8] = {trans[0] - t.p[0], trans[1] - t.p[1], trans[2] - t.p[2],
                               rot[2] - t.z6[0],  rot[5] - t.z6[1],  rot[8] - t.z6[2],
                               rot[0] - t.x6[0],  rot[3] - t.x6[1]};
  for (double r : residuals) {
    if (std::fabs(r) > IKFAST_EVALCOND_THRESH) return false;
  }
  return true;
}

ikfast::IkSingleDOFSolutionBase<IkReal> entryOf(const JointValue& joint) {
  ikfast::IkSingleDOFSolutionBase<IkReal> entry;
  entry.foffset = joint.angle.value;
  entry.maxsolutions = joint.count;
  entry.indices[0] = joint.index;
  entry.indices[1] = joint.second;
  return entry;
}

// Model angles of joint 2 that put the elbow at the forearm's length from the wrist centre.
std::vector<double> elbowJoint2(const RootFrame& f) {
  const Vec3 wrist = combine(1, f.forearm, 1, f.upperArm);
  const double px = dot(wrist, f.x1);
  const double py = -wrist[2];
  const double rho = px * px + py * py;
  const double along = (rho + kUpperArm * kUpperArm - kA3 * kA3 - kD4 * kD4) / 2;
  const double across = kUpperArm * kUpperArm * rho - along * along;
  if (rho < IKFAST_SOLUTION_THRESH || across < 0) return {};
  std::vector<double> out;
  for (double side : {1.0, -1.0}) {
    const double ex = (along * px - side * std::sqrt(across) * py) / rho;
    const double ey = (along * py + side * std::sqrt(across) * px) / rho;
    out.push_back(std::atan2(ey, ex) - kShoulderOffset);
  }
  return out;
}

struct WristCandidate {
  double q2, q3, q4, q5;
};

// Joints 3 and 5 of one root and joint-4 value. With joint 4 at 0 or pi, the joint-5 axis lies
// along joint 2's and fixes no elbow: joint 2 then comes from the two elbow positions.
std::vector<WristCandidate> wristCandidates(const Target& t, const ArmRoot& root, double q4) {
  const RootFrame f = frameOf(t, root, root.angles[1].value);
  const double s4 = std::sin(q4);
  WristCandidate c{root.angles[1].value, 0, q4, 0};
  if (std::fabs(s4) >= IKFAST_SOLUTION_THRESH && joint3FromAxis(f, c.q2, s4, c.q3) &&
      joint5FromAxis(f, t, s4, c.q5)) {
    return {c};
  }
  std::vector<WristCandidate> out;
  for (double special : {0.0, kPi}) {
    if (!nearAngle(q4, special)) continue;
    for (double q2 : elbowJoint2(f)) {
      const RootFrame elbow = frameOf(t, root, q2);
      const Vec3 x3 = x3FromForearm(elbow);
      const CheckValue phi = IKatan2WithCheck(-x3[2], dot(x3, elbow.x1));
      WristCandidate s{q2, 0, special, 0};
      if (!phi.valid || !joint5FromX4(elbow, t, x3, std::cos(special), 0, s.q5)) continue;
      s.q3 = q2 - phi.value;
      out.push_back(s);
    }
    break;
  }
  return out;
}

bool alreadyFound(const ikfast::IkSolutionListBase<IkReal>& solutions, const double q[6]) {
  std::vector<IkReal> other;
  for (std::size_t i = 0; i < solutions.GetNumSolutions(); ++i) {
    solutions.GetSolution(i).GetSolution(other, {});
    bool same = true;
    for (int j = 0; j < 6 && same; ++j) {
      same = std::fabs(std::remainder(other[j] - q[j], kTwoPi)) < IKFAST_SOLUTION_THRESH;
    }
    if (same) return true;
  }
  return false;
}

// Adds each wrist solution of one root and joint-4 candidate whose pose matches the target.
void solveWrist(const Target& t, const ArmRoot& root, const JointValue& joint4,
                ikfast::IkSolutionListBase<IkReal>& solutions) {
  const std::vector<WristCandidate> candidates = wristCandidates(t, root, joint4.angle.value);
  for (std::size_t n = 0; n < candidates.size(); ++n) {
    const WristCandidate& c = candidates[n];
    JointValue joint1, joint2, joint3, joint4Fixed = joint4, joint5, joint6;
    joint1.angle = root.angles[0];
    joint2.angle = candidates.size() > 1 ? fromValue(c.q2) : root.angles[1];
    joint3.angle = fromValue(c.q3);
    joint4Fixed.angle = fromValue(c.q4);
    joint5.angle = fromValue(c.q5);
    joint6.angle = root.angles[2];
    const double q[6] = {joint1.angle.value,      joint2.angle.value, joint3.angle.value,
                         joint4Fixed.angle.value, joint5.angle.value, joint6.angle.value};
    if (!poseMatches(t, q) || alreadyFound(solutions, q)) continue;
    joint1.count = 16;
    joint1.index = static_cast<unsigned char>(root.number);
    joint2.count = static_cast<unsigned char>(candidates.size() > 1 ? 2 : 1);
    joint2.index = static_cast<unsigned char>(n);
    joint6.count = 1;
    joint6.index = 0;
    joint3.count = joint5.count = 1;
    joint3.index = joint5.index = 0;
    if (root.duplicate >= 0) {
      joint1.second = static_cast<unsigned char>(root.duplicate);
      joint2.second = joint6.second = 0;
    }
    const std::vector<ikfast::IkSingleDOFSolutionBase<IkReal>> vinfos = {
        entryOf(joint1),      entryOf(joint2), entryOf(joint3),
        entryOf(joint4Fixed), entryOf(joint5), entryOf(joint6)};
    solutions.AddSolution(vinfos, {});
  }
}

void solveRoot(const Target& t, const ArmRoot& root,
               ikfast::IkSolutionListBase<IkReal>& solutions) {
  const Angle& q1 = root.angles[0];
  const double k = (q1.c * t.pw[1] - q1.s * t.pw[0]) * kInverseD5;
  std::vector<JointValue> candidates;
  if (std::isnan(k)) {
    JointValue zero;
    zero.angle = fromValue(0);
    zero.index = 0;
    candidates.push_back(zero);
  } else if (k >= -1 - IKFAST_SINCOS_THRESH && k <= 1 + IKFAST_SINCOS_THRESH) {
    const double angle = IKacos(k);
    for (unsigned char i = 0; i < 2; ++i) {
      JointValue value;
      value.angle = fromValue(i == 0 ? angle : -angle);
      value.index = i;
      candidates.push_back(value);
    }
  }
  dropDuplicates(
      candidates, 1, [](const JointValue& v) { return &v.angle; },
      [](JointValue& kept, const JointValue& dropped) { kept.second = dropped.index; });
  const RootFrame f = frameOf(t, root, root.angles[1].value);
  for (JointValue& candidate : candidates) {
    candidate.count = 2;
    if (std::fabs(joint4Residual(f, candidate.angle.s)) > IKFAST_EVALCOND_THRESH) continue;
    solveWrist(t, root, candidate, solutions);
  }
}

}  // namespace

bool ComputeIk(const IkReal* eetrans, const IkReal* eerot, const IkReal* /*pfree*/,
               ikfast::IkSolutionListBase<IkReal>& solutions) {
  solutions.Clear();
  const Target t = makeTarget(eetrans, eerot);
  std::vector<ArmRoot> roots;
  int number = 0;
  for (const Triple& triple : findRoots(equationCoefficients(t))) {
    const int current = number++;
    if (std::isnan(triple.lambda) || std::isnan(triple.u) || std::isnan(triple.w)) continue;
    ArmRoot root;
    root.angles = {fromHalfTangent(triple.lambda), fromHalfTangent(triple.u),
                   fromHalfTangent(triple.w)};
    for (Angle& angle : root.angles) angle = Angle{fromValue(angle.value).value, angle.c, angle.s};
    root.number = current;
    roots.push_back(root);
  }
  dropDuplicates(
      roots, 3, [](const ArmRoot& r) { return r.angles.data(); },
      [](ArmRoot& kept, const ArmRoot& dropped) { kept.duplicate = dropped.number; });
  for (const ArmRoot& root : roots) solveRoot(t, root, solutions);
  return solutions.GetNumSolutions() > 0;
}

bool ComputeIk2(const IkReal* eetrans, const IkReal* eerot, const IkReal* pfree,
                ikfast::IkSolutionListBase<IkReal>& solutions, void* /*userdata*/) {
  return ComputeIk(eetrans, eerot, pfree, solutions);
}

void ComputeFk(const IkReal* j, IkReal* eetrans, IkReal* eerot) {
  struct Row {
    double theta, d, a, ca, sa;
  };
  const Row rows[6] = {{j[0], kD1, 0, 0, -1},
                       {j[1] + kShoulderOffset, 0, kUpperArm, -1, 0},
                       {j[2] + kShoulderOffset, 0, kA3, 0, -1},
                       {j[3], kD4, 0, 0, 1},
                       {j[4], kD5, 0, 0, -1},
                       {j[5], kD6, 0, 1, 0}};
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double p[3] = {0, 0, 0};
  for (const Row& row : rows) {
    const double ct = std::cos(row.theta), st = std::sin(row.theta);
    const double link[3][4] = {{ct, -st * row.ca, st * row.sa, row.a * ct},
                               {st, ct * row.ca, -ct * row.sa, row.a * st},
                               {0, row.sa, row.ca, row.d}};
    double next[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k)
        next[i][k] = r[i][0] * link[0][k] + r[i][1] * link[1][k] + r[i][2] * link[2][k];
      p[i] += r[i][0] * link[0][3] + r[i][1] * link[1][3] + r[i][2] * link[2][3];
    }
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) r[i][k] = next[i][k];
  }
  for (int i = 0; i < 3; ++i) {
    eetrans[i] = p[i];
    for (int k = 0; k < 3; ++k) eerot[3 * i + k] = r[i][k];
  }
}

int GetNumFreeParameters() { return 0; }
int* GetFreeParameters() { return nullptr; }
int GetNumJoints() { return 6; }
int GetIkRealSize() { return sizeof(IkReal); }
const char* GetIkFastVersion() { return "0x1000004b"; }
int GetIkType() { return 0x67000001; }
const char* GetKinematicsHash() { return kKinematicsHash; }

}  // namespace ikfast_tarvo
