// The closed-form steps of the seven-axis solver: arm angle and branch of a joint position, the
// arm-angle coefficients of a target frame, the joints at an arm angle, configuration data and
// the near-singularity test.
//
// A joint position has arm angle ψ when R_03(q1, q2, q3) = Rot(u, ψ)·R°, u being the unit vector
// from the shoulder point to the wrist centre and R° = R_03(θ1', θ2', 0) the orientation of
// frame 3 that reaches the same wrist centre with joint 3 at 0. Then
// R_03 = A_s·sin ψ + B_s·cos ψ + C_s and the wrist rotation R_47 = A_w·sin ψ + B_w·cos ψ + C_w.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <kdl/utilities/utility.h>
#include <Eigen/Dense>

#include "modelling/kinematics/chainiksolverpos_7dof.h"
#include "modelling/model_log.h"

namespace Model {
namespace {

constexpr int kJoints = 7;

// Orientation of DH frame 3: Rz(q1)·Rx(-90°)·Rz(q2)·Rx(90°)·Rz(q3)·Rx(-90°).
KDL::Rotation ShoulderRotation(double q1, double q2, double q3) {
  const double quarter = 0.5 * KDL::PI;
  return KDL::Rotation::RotZ(q1) * KDL::Rotation::RotX(-quarter) * KDL::Rotation::RotZ(q2) *
         KDL::Rotation::RotX(quarter) * KDL::Rotation::RotZ(q3) * KDL::Rotation::RotX(-quarter);
}

Eigen::Matrix3d ToMatrix(const KDL::Rotation& r) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  }
  return m;
}

// A ratio beyond ±1 by rounding only becomes ±1.
double ClampRatio(double l) { return std::fabs(l) > 0.99999999999999 ? std::copysign(1.0, l) : l; }

int BranchSign(double q) { return q < 0.0 ? -1 : 1; }

// The shoulder-to-wrist vector in the plane of joint 2 with joint 3 at 0, for elbow angle θ4:
// (e1, e2) in the coordinates of the upper arm, and the two reference shoulder angles that put
// its height at `height`.
struct ElbowTriangle {
  ElbowTriangle(double d_se, double d_ew, double theta4)
      : e1(d_se + d_ew * std::cos(theta4)), e2(-d_ew * std::sin(theta4)) {}

  bool Degenerate() const { return std::fabs(e2) < 1e-14 && std::fabs(e1) < 1e-14; }

  std::pair<double, double> ShoulderCandidates(double height) const {
    const double l = ClampRatio(height / std::sqrt(e1 * e1 + e2 * e2));
    const double base = std::atan2(e2, e1);
    return {base + std::acos(l), base - std::acos(l)};
  }

  // Horizontal reach of the wrist centre at reference shoulder angle θ2'.
  double Reach(double theta2) const { return e1 * std::sin(theta2) - e2 * std::cos(theta2); }

  double e1;
  double e2;
};

// The triple at entries first … first + 2, taken at (sin ψ, cos ψ).
double Term(const ChainIkSolverPos_7dof::ArmAngleCoeffs& k, int first, double s, double c) {
  return k[first] * s + k[first + 1] * c + k[first + 2];
}

double ClampedAcos(double v) { return std::acos(std::clamp(v, -1.0, 1.0)); }

// Joints (first, middle, last) of the shoulder or the wrist: middle = gc·acos(ω), first and
// last from atan2 of their numerator and denominator.
struct SphericalGroup {
  double omega;
  double n_first, d_first;
  double n_last, d_last;
};

SphericalGroup ShoulderGroup(const ChainIkSolverPos_7dof::ArmAngleCoeffs& k, double s, double c) {
  return {Term(k, 0, s, c), Term(k, 6, s, c), Term(k, 9, s, c), Term(k, 12, s, c),
          Term(k, 15, s, c)};
}

SphericalGroup WristGroup(const ChainIkSolverPos_7dof::ArmAngleCoeffs& k, double s, double c) {
  return {Term(k, 3, s, c), Term(k, 18, s, c), Term(k, 21, s, c), Term(k, 24, s, c),
          Term(k, 27, s, c)};
}

// Writes joints `first`, `first` + 1, `first` + 2 of q: on the requested branch gc unless the
// other one keeps the first joint within 1.5 rad of q_cur, and q_cur's outer joints where the
// middle joint is at (or within 1e-7 of) 0.
void NearestGroup(const SphericalGroup& g, int gc, const KDL::JntArray& q_cur, unsigned first,
                  KDL::JntArray& q) {
  const unsigned middle = first + 1;
  const unsigned last = first + 2;
  if (g.omega >= 1.0) {
    q(first) = q_cur(first);
    q(middle) = 0.0;
    q(last) = q_cur(last);
    return;
  }
  if (g.omega > -1.0 && std::acos(g.omega) < 1e-7) {
    q(first) = q_cur(first);
    q(middle) = gc * std::acos(g.omega);
    q(last) = q_cur(last);
    return;
  }
  const double requested = std::atan2(g.n_first, g.d_first);
  if (std::fabs(requested - q_cur(first)) <= 1.5) {
    q(first) = requested;
    q(middle) = gc * ClampedAcos(g.omega);
    q(last) = std::atan2(g.n_last, g.d_last);
  } else {
    q(first) = std::atan2(-g.n_first, -g.d_first);
    q(middle) = -gc * ClampedAcos(g.omega);
    q(last) = std::atan2(-g.n_last, -g.d_last);
  }
}

}  // namespace

KDL::Vector ChainIkSolverPos_7dof::ShoulderToWrist(const KDL::Frame& flange) const {
  return flange.p - m_l_bs - flange.M * m_l_wf;
}

bool ChainIkSolverPos_7dof::JntToArmAngleConf(const KDL::JntArray& q, const KDL::Frame& flange,
                                              ArmAngleConf& conf, double& psi) {
  if (q.rows() != kJoints) return false;
  conf.gc2 = BranchSign(q(1));
  conf.gc4 = BranchSign(q(3));
  conf.gc6 = BranchSign(q(5));

  const KDL::Vector p_sw = ShoulderToWrist(flange);
  const ElbowTriangle triangle(m_d_se, m_d_ew, q(3));
  if (triangle.Degenerate()) return false;
  const auto [c0, c1] = triangle.ShoulderCandidates(p_sw.z());
  const double theta2 = std::fabs(c0) < std::fabs(c1) ? c0 : c1;
  double theta1 = 0.0;
  if (!(std::fabs(p_sw.x()) < 1e-6 && std::fabs(p_sw.y()) < 1e-6)) {
    theta1 = triangle.Reach(theta2) < 0.0 ? std::atan2(-p_sw.y(), -p_sw.x())
                                          : std::atan2(p_sw.y(), p_sw.x());
  }

  KDL::Vector u = p_sw;
  u.Normalize();
  KDL::Vector v_ref = ShoulderRotation(theta1, theta2, 0.0) * m_l_se;
  v_ref.Normalize();
  KDL::Vector v = ShoulderRotation(q(0), q(1), q(2)) * m_l_se;
  v.Normalize();
  KDL::Vector n_ref = v_ref * u;
  n_ref.Normalize();
  KDL::Vector n = v * u;
  n.Normalize();

  double c = KDL::dot(n, n_ref);
  if (std::fabs(std::fabs(c) - 1.0) <= 1e-10) c = std::copysign(1.0, c);
  psi = std::acos(c);
  if (KDL::dot(n_ref * n, p_sw) < 0.0) psi = -psi;
  conf.theta2_ref = theta2;
  return true;
}

int ChainIkSolverPos_7dof::ComputeArmAngleCoeffs(const GeneralizedFrame& target,
                                                 const ArmAngleConf& conf, ArmAngleCoeffs& k) {
  const KDL::Vector p_sw = ShoulderToWrist(target.m_frame);
  const double reach = p_sw.Norm();
  const double c4 = (reach * reach - m_d_se * m_d_se - m_d_ew * m_d_ew) / (2.0 * m_d_se * m_d_ew);
  // Limit arrays too short to hold joint 4 admit no elbow angle.
  const bool joint4_known = m_q_min.rows() > 3 && m_q_max.rows() > 3;
  if (!(joint4_known && std::cos(m_q_max(3)) < c4 && std::cos(m_q_min(3)) < c4)) {
    m_error_text = "第4轴超出运动范围, ";
    return -7;
  }
  if (std::fabs(std::fabs(c4) - 1.0) < 1e-11) return -8;

  const double theta4 = conf.gc4 * std::acos(c4);
  const ElbowTriangle triangle(m_d_se, m_d_ew, theta4);
  const auto [c0, c1] = triangle.ShoulderCandidates(p_sw.z());
  double theta2;
  if (conf.theta2_ref < -10.0) {
    theta2 = c0;
  } else if (conf.theta2_ref > 10.0) {
    theta2 = c1;
  } else {
    theta2 = std::fabs(c0 - conf.theta2_ref) < std::fabs(c1 - conf.theta2_ref) ? c0 : c1;
  }
  const double h = triangle.Reach(theta2);
  double theta1 = 0.0;
  if (h > 1e-10) {
    theta1 = std::atan2(p_sw.y(), p_sw.x());
  } else if (h < -1e-10) {
    theta1 = std::atan2(-p_sw.y(), -p_sw.x());
  }

  const Eigen::Vector3d u = Eigen::Vector3d(p_sw.x(), p_sw.y(), p_sw.z()) / reach;
  Eigen::Matrix3d cross;
  cross << 0.0, -u.z(), u.y(), u.z(), 0.0, -u.x(), -u.y(), u.x(), 0.0;
  const Eigen::Matrix3d reference = ToMatrix(ShoulderRotation(theta1, theta2, 0.0));
  const Eigen::Matrix3d shoulder[3] = {cross * reference, -cross * cross * reference,
                                       u * u.transpose() * reference};
  const Eigen::Matrix3d elbow_t =
      ToMatrix(KDL::Rotation::RotZ(theta4) * KDL::Rotation::RotX(0.5 * KDL::PI)).transpose();
  const Eigen::Matrix3d flange = ToMatrix(target.m_frame.M);
  Eigen::Matrix3d wrist[3];
  for (int i = 0; i < 3; ++i) wrist[i] = elbow_t * shoulder[i].transpose() * flange;

  // Element (row, col), counted from 1, of the three matrices, times factor.
  const auto put = [&k](int entry, const Eigen::Matrix3d(&m)[3], int row, int col, double factor) {
    for (int i = 0; i < 3; ++i) k[entry + i] = factor * m[i](row - 1, col - 1);
  };
  put(0, shoulder, 3, 2, -1.0);
  put(3, wrist, 3, 3, 1.0);
  put(6, shoulder, 2, 2, -conf.gc2);
  put(9, shoulder, 1, 2, -conf.gc2);
  put(12, shoulder, 3, 3, conf.gc2);
  put(15, shoulder, 3, 1, -conf.gc2);
  put(18, wrist, 2, 3, conf.gc6);
  put(21, wrist, 1, 3, conf.gc6);
  put(24, wrist, 3, 2, conf.gc6);
  put(27, wrist, 3, 1, -conf.gc6);
  k[30] = theta4;
  return 0;
}

bool ChainIkSolverPos_7dof::CoeffsToJnt(const ArmAngleConf& conf, const double& psi,
                                        const ArmAngleCoeffs& k, KDL::JntArray& q) {
  if (q.rows() != kJoints) return false;
  const double s = std::sin(psi);
  const double c = std::cos(psi);
  const SphericalGroup shoulder = ShoulderGroup(k, s, c);
  const SphericalGroup wrist = WristGroup(k, s, c);
  q(0) = std::atan2(shoulder.n_first, shoulder.d_first);
  q(1) = conf.gc2 * ClampedAcos(shoulder.omega);
  q(2) = std::atan2(shoulder.n_last, shoulder.d_last);
  q(3) = k[30];
  q(4) = std::atan2(wrist.n_first, wrist.d_first);
  q(5) = conf.gc6 * ClampedAcos(wrist.omega);
  q(6) = std::atan2(wrist.n_last, wrist.d_last);
  return true;
}

bool ChainIkSolverPos_7dof::CoeffsToJntNearest(const KDL::JntArray& q_cur, const ArmAngleConf& conf,
                                               const double& psi, const ArmAngleCoeffs& k,
                                               KDL::JntArray& q) {
  if (q_cur.rows() != kJoints || q.rows() != kJoints) return false;
  const double s = std::sin(psi);
  const double c = std::cos(psi);
  NearestGroup(ShoulderGroup(k, s, c), conf.gc2, q_cur, 0, q);
  q(3) = k[30];
  NearestGroup(WristGroup(k, s, c), conf.gc6, q_cur, 4, q);
  return true;
}

bool ChainIkSolverPos_7dof::Solve_CurPsi_Conf(const KDL::JntArray& q, ArmAngleConf& conf,
                                              double& psi) {
  if (q.rows() != kJoints) return false;
  const double q2 = q(1);
  const double q3 = q(2);
  const double q4 = q(3);
  conf.gc2 = BranchSign(q2);
  conf.gc4 = BranchSign(q4);
  conf.gc6 = BranchSign(q(5));

  // Lengths in units of d_ew: the shoulder-wrist distance squared is delta, its height a.
  const double k = m_d_se / m_d_ew;
  const double delta = 2.0 * k * std::cos(q4) + k * k + 1.0;
  if (delta < 0.0) {
    MODEL_LOG << "DH参数比例,m_d_se/m_d_ew =" << k << ", 有问题！！ ";
    return false;
  }
  const double a =
      std::sin(q4) * std::sin(q2) * (1.0 - std::cos(q3)) + k * std::cos(q2) + std::cos(q2 + q4);
  const double r = std::sqrt(delta) * std::sqrt(delta) - a * a;
  const double h = q4 < 0.0 ? -1.0 : 1.0;
  const double l = std::sqrt(r);
  double b = h *
             (k * std::sin(q2) * std::cos(q3) + std::sin(q2 + q4) +
              (std::cos(q3) - 1.0) * std::sin(q2) * std::cos(q4)) /
             l;
  if (b > 1.0) b = 2.0 - b;
  const double sigma = (q2 < 0.0) != (q3 < 0.0) ? -1.0 : 1.0;
  psi = sigma * h * std::acos(b);
  conf.theta2_ref = std::atan2((k + std::cos(q4)) * h * l - a * std::sin(q4),
                               std::sin(q4) * h * l + a * (k + std::cos(q4)));
  return true;
}

int ChainIkSolverPos_7dof::JntToConf(const KDL::JntArray& q, const GeneralizedFrame& flange,
                                     ConfData& conf) {
  if (q.rows() != kJoints) return -1;
  const KDL::Frame& f = flange.m_frame;
  const KDL::Vector wrist = f.p - f.M * m_l_wf;

  KDL::JntArray turns = q;
  turns(6) = std::fmod(turns(6), KDL::PI + KDL::PI + 1e-8);
  for (unsigned j = 0; j < kJoints; ++j) turns(j) = SnapToQuarterTurn(turns(j));
  KDL::JntArray reduced = turns;
  for (const unsigned j : {0u, 2u, 4u, 6u}) reduced(j) = DecomposeTurns(reduced(j)).remainder;

  // Quarter-turn numbers; a value whose number is no int (not finite, or huge) is refused.
  std::array<int32_t, kJoints> quarters{};
  for (unsigned j = 0; j < kJoints; ++j) {
    const double number = std::floor(turns(j) / 1.5707963268948966);
    if (!(std::fabs(number) <= std::numeric_limits<int32_t>::max())) return -1;
    quarters[j] = static_cast<int32_t>(number);
  }
  conf.cf1 = quarters[0];
  conf.cf2 = quarters[1];
  conf.cf3 = quarters[2];
  conf.cf4 = quarters[3];
  conf.cf5 = quarters[4];
  conf.cf6 = quarters[5];
  conf.cf7 = quarters[6];
  const bool behind = std::sin(reduced(0)) * wrist.y() + std::cos(reduced(0)) * wrist.x() < 0.0;
  conf.cfx = 4 * behind + 2 * (reduced(3) < 0.0) + (reduced(5) < 0.0);
  return 0;
}

bool ChainIkSolverPos_7dof::IsNearSingular(const KDL::JntArray& q) {
  if (q.rows() != kJoints) return true;
  const double eps = KDL::PI / 360.0;
  const bool shoulder = std::fabs(q(1)) < eps && std::fabs(std::cos(q(2))) < eps;
  const bool elbow = std::fabs(q(3)) < eps;
  const bool wrist = std::fabs(q(5)) < eps && std::fabs(std::cos(q(4))) < eps;
  const bool aligned = std::fabs(q(1)) < eps && std::fabs(q(5)) < eps;
  return shoulder || elbow || wrist || aligned;
}

}  // namespace Model
