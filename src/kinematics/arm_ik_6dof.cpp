/*
 * Finds joint angles for a target pose of a six-joint arm by a one-dimensional search over joint
 * 4, called phi here. For a trial phi, closed formulas give joint 1 and the arm angles plus a
 * residual that vanishes where the approach axis can be met. The search brackets zeros of that
 * residual, bisects them, adds joints 5 and 6, and drops results that fail the back-substitution
 * checks or the joint limits. One entry point searches a narrow window around a seed, the other a
 * full turn. Both first store the target in the object, and the const steps read it from there, so
 * one object must not run two solves at once.
 */
#include "kinematics/arm_ik_6dof.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include "kinematics/angle_wrap.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
// Offset of joints 2 and 3 on top of -pi/2; kept as this literal, not atan(0.05 / 0.4).
constexpr double kElbowOffset = 0.12435505827044646;
// Residual of a joint-4 value at which the arm angles have no solution.
constexpr double kUnsolvable = 1000.0;
// Half width of the joint-4 window of the local solve, and the shift of its retries.
constexpr double kLocalWindow = deg2rad(0.6);
constexpr double kRetryShift = deg2rad(0.1);
// A candidate further than this (sum of joint distances) from the seed is refused.
constexpr double kAcceptDistance = 0.3;
// In radians, like the joint limits it widens.
constexpr double kLimitSlack = 1e-6;
// Applied to each joint separately, in radians, not to a sum.
constexpr double kDuplicateDistance = 0.001;
// Bound of the last-row test and of the unset-target test.
constexpr double kPoseTolerance = 1e-12;
constexpr int kLocalAttempts = 3;

// Printed when the local search finds no candidate at all; the next line is for candidates that
// exist but lie too far from the seed.
constexpr char kNoCandidateLine[] = "----------无有效解1--------------------------------";
constexpr char kNoNearCandidateLine[] = "----------无有效解2--------------------------------";

// Columns of a target pose: n, o, a (approach) and the position p.
struct PoseAxes {
  double nx, ny, nz;
  double ox, oy, oz;
  double ax, ay, az;
  double px, py, pz;
};

PoseAxes axesOf(const Eigen::Matrix4d& t) {
  return {t(0, 0), t(1, 0), t(2, 0), t(0, 1), t(1, 1), t(2, 1),
          t(0, 2), t(1, 2), t(2, 2), t(0, 3), t(1, 3), t(2, 3)};
}

std::array<double, 6> jointsOf(const ArmIK6DOF::JointSolution& s) {
  return {s.q1, s.q2, s.q3, s.q4, s.q5, s.q6};
}

// Sum of six absolute differences in radians, without wrapping. Six joints each 0.04 off give
// 0.24, which is accepted; 0.06 each gives 0.36, which is not.
double distanceToSeed(const ArmIK6DOF::JointSolution& s, const std::array<double, 6>& seed) {
  const std::array<double, 6> q = jointsOf(s);
  double sum = 0.0;
  for (size_t k = 0; k < q.size(); ++k) sum += std::abs(q[k] - seed[k]);
  return sum;
}

// Chooses one of the two roots of a quadratic, so two flags span four arm configurations.
double signOfFlag(int flag) { return flag == 1 ? 1.0 : -1.0; }

// Clamps a slightly negative discriminant to 0; false when it is clearly negative.
bool clampDiscriminant(double& discriminant, double epsilon) {
  // At the edge of reach the exact value is 0 and rounding can push it just below; without the
  // clamp the square root would be NaN.
  if (discriminant < -epsilon) return false;
  if (discriminant < 0) discriminant = 0;
  return true;
}

Eigen::Matrix4d toMatrix4d(const Eigen::MatrixXd& pose) {
  // The size of a MatrixXd is known only at run time, so it is tested before the conversion to a
  // fixed 4x4 matrix, which requires matching sizes.
  if (pose.rows() != 4 || pose.cols() != 4) {
    throw std::invalid_argument("目标位姿矩阵无效！必须是4x4矩阵");
  }
  return pose;
}

}  // namespace

Eigen::VectorXd ArmIK6DOF::JointSolution::toVector() const {
  Eigen::VectorXd v(6);
  v << q1, q2, q3, q4, q5, q6;
  return v;
}

void ArmIK6DOF::JointSolution::print(bool radians) const {
  const auto shown = [radians](double value) { return radians ? value : rad2deg(value); };
  std::cout << std::fixed << std::setprecision(4)
            << (radians ? "关节解（弧度）: q1=" : "关节解（度）: q1=") << shown(q1)
            << ", q2=" << shown(q2) << ", q3=" << shown(q3) << ", q4=" << shown(q4)
            << ", q5=" << shown(q5) << ", q6=" << shown(q6) << std::endl;
}

ArmIK6DOF::ArmIK6DOF(const DHParams& params, const JointLimits& limits)
    : dh_params_(params), joint_limits_(limits) {}

// Takes over just the six lengths that the closed formulas use. The other lengths and the twists
// keep their constructor values, because the formulas are derived for a fixed arm layout while
// computeFk reads all of them.
void ArmIK6DOF::setDHParams(const DHParams& params) {
  dh_params_.d1 = params.d1;
  dh_params_.a2 = params.a2;
  dh_params_.a3 = params.a3;
  dh_params_.d4 = params.d4;
  dh_params_.d5 = params.d5;
  dh_params_.d6 = params.d6;
}

void ArmIK6DOF::setJointLimits(const JointLimits& limits) { joint_limits_ = limits; }

void ArmIK6DOF::setSearchStep(double degrees) {
  // Written as a negated range so that NaN is refused too. The upper bound matters because two
  // roots inside one step leave no sign change to detect.
  if (!(degrees > 0 && degrees <= 10)) {
    throw std::invalid_argument("搜索步长必须在(0,10]度之间");
  }
  search_step_ = deg2rad(degrees);
}

void ArmIK6DOF::setTolerance(double tolerance) {
  // This value is the largest miss accepted by the wrist-centre, joint-5 and joint-6 checks; NaN
  // is refused as well.
  if (!(tolerance > 0 && tolerance <= 0.1)) {
    throw std::invalid_argument("校验容差必须在(0,0.1]之间");
  }
  tolerance_ = tolerance;
}

void ArmIK6DOF::setTargetPose(const Eigen::Matrix4d& pose) {
  // Tests only the last row. The caller must supply a proper rotation, since the solver's formulas
  // rely on orthonormal axes.
  if (!isHomogeneousTransform(pose)) {
    throw std::invalid_argument("目标位姿矩阵无效！必须是齐次变换矩阵（最后一行为[0,0,0,1]）");
  }
  target_pose_ = pose;
}

void ArmIK6DOF::setTargetPose(const Eigen::Vector3d& position, const Eigen::Matrix3d& rotation) {
  // Starting from the identity gives the last row 0, 0, 0, 1, so this overload needs no test of
  // it.
  target_pose_.setIdentity();
  target_pose_.topLeftCorner<3, 3>() = rotation;
  target_pose_.topRightCorner<3, 1>() = position;
}

void ArmIK6DOF::setTargetPose(const Eigen::Vector3d& position,
                              const Eigen::Quaterniond& orientation) {
  // Eigen's toRotationMatrix requires a quaternion of unit length.
  setTargetPose(position, orientation.toRotationMatrix());
}

bool ArmIK6DOF::isHomogeneousTransform(const Eigen::Matrix4d& pose) const {
  return std::abs(pose(3, 0)) < kPoseTolerance && std::abs(pose(3, 1)) < kPoseTolerance &&
         std::abs(pose(3, 2)) < kPoseTolerance && std::abs(pose(3, 3) - 1) < kPoseTolerance;
}

// Standard Denavit-Hartenberg order: turn by theta and shift by d about and along z, then shift by
// a and turn by alpha along and about the new x.
Eigen::Matrix4d ArmIK6DOF::dhTransform(double theta, double d, double a, double alpha) const {
  const double ct = std::cos(theta);
  const double st = std::sin(theta);
  const double ca = std::cos(alpha);
  const double sa = std::sin(alpha);
  Eigen::Matrix4d t;
  t << ct, -st * ca, st * sa, a * ct,  //
      st, ct * ca, -ct * sa, a * st,   //
      0, sa, ca, d,                    //
      0, 0, 0, 1;
  return t;
}

Eigen::Matrix4d ArmIK6DOF::computeFk(double q1, double q2, double q3, double q4, double q5,
                                     double q6) const {
  const DHParams& dh = dh_params_;
  const Eigen::Matrix4d t1 = dhTransform(q1, dh.d1, dh.a1, dh.alpha1);
  // Joint 2 at 0 stands for a DH angle of about -1.4464, that is -1.5708 + 0.1244. solveWrist
  // subtracts the same kElbowOffset, so the two must change together.
  const Eigen::Matrix4d t2 = dhTransform((q2 - kHalfPi) + kElbowOffset, dh.d2, dh.a2, dh.alpha2);
  const Eigen::Matrix4d t3 = dhTransform((q3 - kHalfPi) + kElbowOffset, dh.d3, dh.a3, dh.alpha3);
  const Eigen::Matrix4d t4 = dhTransform(q4, dh.d4, dh.a4, dh.alpha4);
  const Eigen::Matrix4d t5 = dhTransform(q5, dh.d5, dh.a5, dh.alpha5);
  const Eigen::Matrix4d t6 = dhTransform(q6, dh.d6, 0, 0);
  Eigen::Matrix4d pose = t1 * t2;
  // Eigen evaluates a matrix product into a temporary before assigning, so pose may stand on both
  // sides.
  pose = pose * t3;
  pose = pose * t4;
  pose = pose * t5;
  return pose * t6;
}

bool ArmIK6DOF::tarvoKinematicsFk(const std::vector<double>& q, Eigen::Matrix4d& pose) const {
  // On a wrong size pose is left untouched. Joint limits are not applied here.
  if (q.size() != 6) return false;
  pose = computeFk(q[0], q[1], q[2], q[3], q[4], q[5]);
  return true;
}

Eigen::Matrix4d ArmIK6DOF::solutionFk(const JointSolution& s) const {
  return computeFk(s.q1, s.q2, s.q3, s.q4, s.q5, s.q6);
}

double ArmIK6DOF::solutionError(const JointSolution& s) const {
  // Frobenius norm over the whole matrix, so unitless rotation errors and position errors in
  // length units are added into one figure.
  return (solutionFk(s) - target_pose_).norm();
}

// q is the seed on entry and the solution on success. A seed of the wrong size or with a
// non-finite value returns false before the target changes, whereas an invalid pose throws.
bool ArmIK6DOF::tarvoKinematicsIK_Fast(const Eigen::MatrixXd& pose, std::vector<double>& q) {
  if (q.size() != 6) return false;
  for (double value : q) {
    if (!std::isfinite(value)) return false;
  }
  setTargetPose(toMatrix4d(pose));

  // q is written only by a successful attempt, so a failure leaves the seed in it.
  for (int attempt = 0; attempt < kLocalAttempts; ++attempt) {
    Seed w;
    // Must start at zero, because splitAngle writes an entry only for an angle outside [-pi, pi].
    Seed turns{};
    for (size_t k = 0; k < w.size(); ++k) w[k] = splitAngle(q[k], turns[k]);
    // The retries start again from q and move the window by 0.1 degrees either way, which also
    // moves the sample points. With a half width of 0.6 degrees the three attempts together cover
    // 0.7 degrees on each side of the seed.
    if (attempt == 1) w[3] += kRetryShift;
    if (attempt == 2) w[3] -= kRetryShift;

    const std::optional<JointSolution> selection = solveNearest(w);
    // The distance is tested again because solveNearest may return a selection between 0.3 and 1.0
    // away.
    if (selection && distanceToSeed(*selection, w) < kAcceptDistance) {
      const std::array<double, 6> s = jointsOf(*selection);
      // Adding the whole turns back keeps each joint on the seed's turn, so the caller sees no
      // jump of 2*pi.
      for (size_t k = 0; k < s.size(); ++k) q[k] = turns[k] + s[k];
      return true;
    }
  }
  return false;
}

bool ArmIK6DOF::kinematicsIK_All(const Eigen::MatrixXd& pose,
                                 std::vector<std::vector<double>>& solutions) {
  setTargetPose(toMatrix4d(pose));
  const std::vector<JointSolution> found = solveAll();
  if (found.empty()) return false;
  // Solutions are appended, so entries already in the vector stay. With none found the vector is
  // unchanged.
  for (const JointSolution& s : found) solutions.push_back({s.q1, s.q2, s.q3, s.q4, s.q5, s.q6});
  return true;
}

// Solves everything that follows from one phi and one choice of roots. It returns false when
// either quadratic has no real root, meaning the target cannot be reached with this phi.
bool ArmIK6DOF::solveArmAngles(int flag1, int flag2, double phi, ArmAngles& angles) const {
  angles = ArmAngles{};
  // Set before the early returns, so a caller that looks only at the residual sees 1000 for an
  // unsolvable phi.
  angles.residual = kUnsolvable;
  const PoseAxes t = axesOf(target_pose_);
  const DHParams& dh = dh_params_;

  // Joint 1 from B1 cos q1 + A1 sin q1 = C1.
  const double b1 = t.py - dh.d6 * t.ay;
  const double a1 = dh.d6 * t.ax - t.px;
  const double c1_rhs = -dh.d5 * std::cos(phi);
  // With x = tan(q1/2) the equation becomes (B1 + C1) x^2 - 2 A1 x + (C1 - B1) = 0, and this is
  // its discriminant. For A1 = 0, B1 = 0.5, C1 = 0 it is 1, x is 1 or -1, and q1 is pi/2 or -pi/2.
  // Using atan2 instead of a division also handles B1 + C1 = 0.
  double d1 = 4 * a1 * a1 - 4 * (c1_rhs - b1) * (b1 + c1_rhs);
  if (!clampDiscriminant(d1, epsilon_)) return false;
  angles.q1 =
      normalizeAngle(2 * std::atan2(2 * a1 + signOfFlag(flag1) * std::sqrt(d1), 2 * (b1 + c1_rhs)));
  const double s1 = std::sin(angles.q1);
  const double c1 = std::cos(angles.q1);

  // Wrist centre in the arm plane.
  const double u = s1 * t.py + c1 * t.px - (s1 * t.ay + c1 * t.ax) * dh.d6;
  // Height of the same point above d1; u is its horizontal coordinate in the plane turned by q1.
  const double v = (t.pz - dh.d1) - dh.d6 * t.az;
  const double l = dh.d5 * std::sin(phi) + dh.a3;

  // Elbow from K2 cos beta - K1 sin beta + K3 = 0.
  const double k1 = 2 * dh.d4 * u - 2 * v * l;
  const double k2 = 2 * dh.d4 * v + 2 * u * l;
  // The wrist equations give a2 sin gamma = u - l cos beta + d4 sin beta and a2 cos gamma = v - l
  // sin beta - d4 cos beta. Squaring and adding them removes gamma and leaves the equation in beta
  // alone, solved by the same half-angle step as joint 1.
  const double k3 = dh.a2 * dh.a2 - l * l - dh.d4 * dh.d4 - u * u - v * v;
  double d2 = 4 * k1 * k1 - 4 * (k3 - k2) * (k3 + k2);
  if (!clampDiscriminant(d2, epsilon_)) return false;
  angles.beta =
      normalizeAngle(2 * std::atan2(2 * k1 + signOfFlag(flag2) * std::sqrt(d2), 2 * (k3 - k2)));

  const double sb = std::sin(angles.beta);
  const double cb = std::cos(angles.beta);
  // The arguments are a2 sin gamma and a2 cos gamma from those two equations; a positive a2
  // cancels in atan2.
  angles.gamma = normalizeAngle(std::atan2(dh.d4 * sb - l * cb + u, -l * sb - dh.d4 * cb + v));
  // Wrapped again because the sum can leave the range: 2 + 2 = 4 becomes about -2.2832.
  angles.delta = normalizeAngle(angles.gamma + angles.beta);
  // Combines the three approach-axis equations of checkJoint5 so that joint 5 cancels. A zero is
  // therefore needed for a joint 5 to exist, and it can be searched for before joint 5 is known.
  angles.residual = sb * std::sin(phi) * t.az - std::cos(phi) * (c1 * t.ay - s1 * t.ax) +
                    cb * std::sin(phi) * (s1 * t.ay + c1 * t.ax);
  return true;
}

bool ArmIK6DOF::scanJoint4(int flag1, int flag2, double low, double high, double step,
                           std::vector<Bracket>& brackets) const {
  if (low >= high) return false;
  // One interval more than the whole steps that fit, the last ending exactly at high. A range of 0
  // to 1 with step 0.4 gives 0 to 0.4, 0.4 to 0.8 and 0.8 to 1.
  const long intervals = static_cast<long>((high - low) / step) + 1;
  for (long k = 0; k < intervals; ++k) {
    // Computed from the index, not by adding up steps, so neighbouring intervals share the same
    // end value and no gap opens between them.
    double phi0 = static_cast<double>(k) * step + low;
    double phi1 = high;
    if (k != intervals - 1) {
      phi1 = static_cast<double>(k + 1) * step + low;
      if (phi1 > high) phi1 = high;
    }

    ArmAngles at0;
    ArmAngles at1;
    const bool ok0 = solveArmAngles(flag1, flag2, phi0, at0);
    const bool ok1 = solveArmAngles(flag1, flag2, phi1, at1);
    // With both ends unsolvable there is no point from which to bisect towards an edge, so the
    // interval is passed over.
    if (!ok0 && !ok1) continue;
    double r0 = at0.residual;
    double r1 = at1.residual;
    // The unsolvable end is moved to the edge of the solvable range. Otherwise its residual of
    // 1000 would take part in the sign test below and suggest or hide a root.
    if (!ok0) {
      double boundary = 0.0;
      double residual = 0.0;
      if (bisectValidBoundary(flag1, flag2, phi0, phi1, boundary, residual)) {
        phi0 = boundary;
        r0 = residual;
      }
    } else if (!ok1) {
      double boundary = 0.0;
      double residual = 0.0;
      if (bisectValidBoundary(flag1, flag2, phi1, phi0, boundary, residual)) {
        phi1 = boundary;
        r1 = residual;
      }
    }

    if (std::abs(r0) < epsilon_) r0 = 0;
    if (std::abs(r1) < epsilon_) r1 = 0;
    // A sign change or an exact zero marks a root: -0.02 and 0.03 multiply to a negative number. A
    // root on a shared end is reported by both intervals, which can lead to duplicate solutions.
    if (r0 * r1 <= 0) brackets.emplace_back(phi0, phi1);
  }
  // True even when no bracket was found; false is reserved for an empty range.
  return true;
}

bool ArmIK6DOF::bisectValidBoundary(int flag1, int flag2, double phi_bad, double phi_good,
                                    double& boundary, double& residual) const {
  ArmAngles at;
  // phi_bad stays unsolvable and phi_good solvable throughout, and either may be the larger one.
  // The result is the solvable side, within epsilon_ of the edge.
  while (std::abs(phi_good - phi_bad) > epsilon_) {
    const double mid = (phi_bad + phi_good) / 2;
    if (solveArmAngles(flag1, flag2, mid, at)) {
      phi_good = mid;
      // A midpoint whose residual is already about zero is itself a root, so it serves as the end
      // of the bracket.
      if (std::abs(at.residual) < root_tolerance_) break;
    } else {
      phi_bad = mid;
    }
  }
  boundary = phi_good;
  // Solved again because `at` may still hold a failed midpoint.
  const bool solved = solveArmAngles(flag1, flag2, phi_good, at);
  residual = at.residual;
  return solved;
}

bool ArmIK6DOF::refineJoint4(int flag1, int flag2, double phi_low, double phi_high,
                             ArmAngles& angles, double& phi) const {
  // Ignores the return value on purpose: an unsolvable phi yields 1000, and values below epsilon_
  // count as an exact zero.
  const auto residualAt = [&](double at_phi) {
    ArmAngles at;
    solveArmAngles(flag1, flag2, at_phi, at);
    return std::abs(at.residual) < epsilon_ ? 0.0 : at.residual;
  };

  // The loop looks only at the middle and the high end, so a root at the low end has to be caught
  // here.
  if (solveArmAngles(flag1, flag2, phi_low, angles) && std::abs(angles.residual) < epsilon_) {
    phi = phi_low;
    return true;
  }
  while (std::abs(phi_high - phi_low) > epsilon_) {
    const double mid = (phi_high + phi_low) / 2;
    const double r_mid = residualAt(mid);
    const double r_high = residualAt(phi_high);
    // Closing the bracket onto the root makes the mean taken after the loop equal to it.
    if (r_high == 0) {
      phi_low = phi_high;
      break;
    }
    if (r_mid == 0) {
      phi_low = phi_high = mid;
      break;
    }
    // Opposite signs at the middle and the high end put the root in the upper half. From 0.10 to
    // 0.14 with the middle at 0.12, the bracket becomes 0.12 to 0.14; otherwise it becomes 0.10 to
    // 0.12.
    if (r_mid * r_high < 0) {
      phi_low = mid;
    } else {
      phi_high = mid;
    }
  }
  phi = (phi_low + phi_high) / 2;
  // Fills angles for the final phi, since the residual tests in the loop worked on a copy of their
  // own.
  return solveArmAngles(flag1, flag2, phi, angles);
}

// Puts the angles back into the three wrist-centre equations and returns the largest miss, in
// length units. This drops a bracket that closed on a jump of the residual rather than a root, if
// the position does not fit.
double ArmIK6DOF::checkWristCentre(double q1, double gamma, double beta, double phi) const {
  const PoseAxes t = axesOf(target_pose_);
  const DHParams& dh = dh_params_;
  const double s1 = std::sin(q1);
  const double c1 = std::cos(q1);
  const double sb = std::sin(beta);
  const double cb = std::cos(beta);
  const double u = s1 * t.py + c1 * t.px - (s1 * t.ay + c1 * t.ax) * dh.d6;
  const double e1 = std::abs(
      u - (dh.d5 * cb * std::sin(phi) + dh.a2 * std::sin(gamma) + dh.a3 * cb - dh.d4 * sb));
  const double e2 =
      std::abs(c1 * t.py - (c1 * t.ay - s1 * t.ax) * dh.d6 - s1 * t.px + dh.d5 * std::cos(phi));
  const double e3 =
      std::abs((t.pz - dh.d1 - dh.d6 * t.az) -
               (dh.d5 * sb * std::sin(phi) + dh.a2 * std::cos(gamma) + dh.d4 * cb + dh.a3 * sb));
  return std::max({e1, e2, e3});
}

// Compares the three components of the approach axis, seen in the frame turned by q1, with those
// the angles produce. It settles which of the joint-5 values belongs to the pose.
double ArmIK6DOF::checkJoint5(double beta, double phi, double q5, double q1) const {
  const PoseAxes t = axesOf(target_pose_);
  const double s1 = std::sin(q1);
  const double c1 = std::cos(q1);
  const double sb = std::sin(beta);
  const double cb = std::cos(beta);
  const double s5 = std::sin(q5);
  const double c5 = std::cos(q5);
  const double e1 = std::abs((s1 * t.ay + c1 * t.ax) - (-sb * c5 - cb * s5 * std::cos(phi)));
  const double e2 = std::abs(s5 * std::sin(phi) + (c1 * t.ay - s1 * t.ax));
  const double e3 = std::abs(t.az - (cb * c5 - sb * s5 * std::cos(phi)));
  return std::max({e1, e2, e3});
}

// Does the same for the n and o axes, which joint 6 turns about the approach axis.
double ArmIK6DOF::checkJoint6(double beta, double phi, double q1, double q6) const {
  const PoseAxes t = axesOf(target_pose_);
  const double s1 = std::sin(q1);
  const double c1 = std::cos(q1);
  const double s6 = std::sin(q6);
  const double c6 = std::cos(q6);
  const double e1 = std::abs(-(s1 * t.oy + c1 * t.ox) * c6 - (s1 * t.ny + c1 * t.nx) * s6 -
                             std::sin(phi) * std::cos(beta));
  const double e2 =
      std::abs(std::cos(phi) - (c1 * t.oy - s1 * t.ox) * c6 - (c1 * t.ny - s1 * t.nx) * s6);
  const double e3 = std::abs(-t.oz * c6 - t.nz * s6 - std::sin(phi) * std::sin(beta));
  return std::max({e1, e2, e3});
}

// Completes one arm solution with joint 5 from the approach axis and joint 6 from the n and o
// axes. It returns at most two solutions, one for each joint-5 value that passes its check.
std::vector<ArmIK6DOF::JointSolution> ArmIK6DOF::solveWrist(double q1, double gamma, double delta,
                                                            double beta, double phi) const {
  const PoseAxes t = axesOf(target_pose_);
  const double s1 = std::sin(q1);
  const double c1 = std::cos(q1);
  const double sb = std::sin(beta);
  const double cb = std::cos(beta);
  const double sp = std::sin(phi);
  const double cp = std::cos(phi);

  std::vector<double> joint5;
  const auto keepJoint5 = [&](double q5) {
    if (checkJoint5(beta, phi, q5, q1) < tolerance_) joint5.push_back(q5);
  };
  // The other branch divides by sin phi. Near zero, joint 5 is instead read from the combined
  // angle beta + q5, and checkJoint5 decides whether it fits.
  if (std::abs(sp) < epsilon_) {
    keepJoint5(normalizeAngle(std::atan2(-(s1 * t.ay + c1 * t.ax), t.az) - beta));
  } else {
    // This is sin q5, which leaves two angles: 0.5 gives about 0.5236 and 2.6180. The clamp
    // absorbs rounding just past 1, where asin would return NaN.
    const double v = -(c1 * t.ay - s1 * t.ax) / sp;
    if (std::abs(v) <= 1 + epsilon_) {
      const double q5a = normalizeAngle(std::asin(std::clamp(v, -1.0, 1.0)));
      const double q5b = normalizeAngle(kPi - q5a);
      keepJoint5(q5a);
      keepJoint5(q5b);
    }
  }

  std::vector<JointSolution> candidates;
  for (double q5 : joint5) {
    double q6 = 0.0;
    if (std::abs(t.nz) < epsilon_ && std::abs(t.oz) < epsilon_) {
      // Vertical approach axis: n and o lie in the horizontal plane.
      const double den = t.nx * t.oy - t.ox * t.ny;
      // If the division is not possible q6 stays 0, and checkJoint6 decides whether that fits.
      if (std::abs(den) > epsilon_) {
        const double num = -(c1 * t.oy - s1 * t.ox) * cb * sp - cp * (s1 * t.oy + c1 * t.ox);
        const double num2 = (c1 * t.ny - s1 * t.nx) * cb * sp + (s1 * t.ny + c1 * t.nx) * cp;
        q6 = std::atan2(num / den, num2 / den);
      }
    } else {
      // Defined whenever nz or oz is non-zero, so it also serves a horizontal o axis.
      const double e = sb * std::cos(q5) * cp + cb * std::sin(q5);
      const double f = sb * sp;
      const double norm = t.nz * t.nz + t.oz * t.oz;
      // e equals nz cos q6 - oz sin q6 and f equals -(oz cos q6 + nz sin q6); solving the pair
      // gives the sine and cosine passed here.
      q6 = std::atan2(-(e * t.oz + f * t.nz) / norm, (e * t.nz - f * t.oz) / norm);
    }
    q6 = normalizeAngle(q6);
    if (checkJoint6(beta, phi, q1, q6) < tolerance_) {
      // gamma and delta include the elbow offset that computeFk adds to joints 2 and 3, so it is
      // taken off here.
      candidates.push_back({q1, gamma - kElbowOffset, delta - kElbowOffset, phi, q5, q6});
    }
  }
  return candidates;
}

bool ArmIK6DOF::withinJointLimits(const JointSolution& s) const {
  const JointLimits& l = joint_limits_;
  const std::array<double, 6> q = jointsOf(s);
  const std::array<double, 6> lower = {l.q1_min, l.q2_min, l.q3_min, l.q4_min, l.q5_min, l.q6_min};
  const std::array<double, 6> upper = {l.q1_max, l.q2_max, l.q3_max, l.q4_max, l.q5_max, l.q6_max};
  for (size_t k = 0; k < q.size(); ++k) {
    // The slack keeps a solution that sits on a limit and misses it by rounding. The negated form
    // also refuses NaN.
    if (!(lower[k] - kLimitSlack <= q[k] && q[k] <= upper[k] + kLimitSlack)) return false;
  }
  return true;
}

std::vector<ArmIK6DOF::JointSolution> ArmIK6DOF::removeDuplicates(
    const std::vector<JointSolution>& candidates) const {
  const auto same = [](const JointSolution& a, const JointSolution& b) {
    const std::array<double, 6> qa = jointsOf(a);
    const std::array<double, 6> qb = jointsOf(b);
    for (size_t k = 0; k < qa.size(); ++k) {
      if (!(std::abs(qa[k] - qb[k]) < kDuplicateDistance)) return false;
    }
    return true;
  };
  // Keeps the first of each group in its original order. Two solutions count as the same only if
  // all six joints agree within 0.001 rad.
  std::vector<JointSolution> kept;
  for (const JointSolution& candidate : candidates) {
    bool duplicate = false;
    for (const JointSolution& k : kept) duplicate = duplicate || same(k, candidate);
    if (!duplicate) kept.push_back(candidate);
  }
  return kept;
}

// Runs the whole chain for each of the four root choices. The filters go in order of the data they
// need: wrist centre first, joints 5 and 6 inside solveWrist, and the limits last, when all six
// joints are known.
std::vector<ArmIK6DOF::JointSolution> ArmIK6DOF::collectCandidates(double low, double high,
                                                                   double step) const {
  std::vector<JointSolution> candidates;
  for (int flag1 = 0; flag1 <= 1; ++flag1) {
    for (int flag2 = 0; flag2 <= 1; ++flag2) {
      std::vector<Bracket> brackets;
      if (!scanJoint4(flag1, flag2, low, high, step, brackets)) continue;
      for (const Bracket& bracket : brackets) {
        ArmAngles angles;
        double phi = 0.0;
        if (!refineJoint4(flag1, flag2, bracket.first, bracket.second, angles, phi)) continue;
        // Negated so that a NaN miss is dropped as well.
        if (!(checkWristCentre(angles.q1, angles.gamma, angles.beta, phi) < tolerance_)) continue;
        for (const JointSolution& candidate :
             solveWrist(angles.q1, angles.gamma, angles.delta, angles.beta, phi)) {
          if (withinJointLimits(candidate)) candidates.push_back(candidate);
        }
      }
    }
  }
  return candidates;
}

std::optional<ArmIK6DOF::JointSolution> ArmIK6DOF::solveNearest(const Seed& seed) const {
  requireTargetSet();
  // Only joint 4 is confined to the window; the other joints follow from it and may land on a far
  // configuration, which the distance test below sorts out.
  const std::vector<JointSolution> candidates =
      collectCandidates(seed[3] - kLocalWindow, kLocalWindow + seed[3], local_search_step_);
  if (candidates.empty()) {
    std::cout << kNoCandidateLine << std::endl;
    return std::nullopt;
  }

  std::optional<JointSolution> selection;
  double best = 1.0;  // no candidate this far from the seed is selected
  for (const JointSolution& candidate : candidates) {
    const double distance = distanceToSeed(candidate, seed);
    if (distance < best) {
      best = distance;
      selection = candidate;
    }
  }
  // The quiet exit for a close match. Past it, the candidates are printed in degrees, and the
  // selection is either empty or between 0.3 and 1.0 from the seed, for the caller to refuse.
  if (best < kAcceptDistance) return selection;

  std::cout << kNoNearCandidateLine << std::endl;
  for (const JointSolution& c : candidates) {
    std::cout << " q1:  " << rad2deg(c.q1) << " q2:  " << rad2deg(c.q2) << " q3:  " << rad2deg(c.q3)
              << " q4:  " << rad2deg(c.q4) << " q5:  " << rad2deg(c.q5) << " q6:  " << rad2deg(c.q6)
              << std::endl;
  }
  return selection;
}

std::vector<ArmIK6DOF::JointSolution> ArmIK6DOF::solveAll() const {
  requireTargetSet();
  // The same root can come from neighbouring intervals, or from both signs when a discriminant is
  // 0, so duplicates are removed.
  return removeDuplicates(collectCandidates(-kPi, kPi, search_step_));
}

void ArmIK6DOF::requireTargetSet() const {
  // A target stored by setTargetPose has 1 in its last corner, so it cannot match this all-zero
  // test.
  if ((target_pose_.array().abs() <= kPoseTolerance).all()) {
    throw std::runtime_error("未设置目标位姿！请先调用setTargetPose");
  }
}

double ArmIK6DOF::normalizeAngle(double angle) { return kinematics::wrapToPi(angle); }

double ArmIK6DOF::splitAngle(double angle, double& turns) {
  const double wrapped = normalizeAngle(angle);
  // Left alone when the angle is already in range, so the caller must set turns to 0 first. For
  // 7.0 the function returns about 0.7168 and turns becomes about 6.2832.
  if (wrapped != angle) turns = angle - wrapped;
  return wrapped;
}
