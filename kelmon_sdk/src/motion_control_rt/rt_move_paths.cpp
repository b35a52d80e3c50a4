/*
 * Checks the inputs of real-time moves and turns start and target poses into paths that can be
 * sampled at a parameter s. The path constructors plan once: they work out the line or arc, an
 * OrientationBlend for rotation and arm angle, and a length that is the largest of these changes.
 * Each poseAt call then turns s into one fraction shared by position, rotation and arm angle, so
 * they progress together. The constructors do not run checkPose themselves, so poses should pass
 * it first. Degenerate geometry is reported by a RealtimeParameterException.
 */
#include "motion_control_rt/rt_move_paths.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_move_geometry.h"
#include "motion_control_rt/rt_checks.h"

namespace tarvo::internal {

namespace {

// Below this the start and target of an arc coincide; below the next two points overlap.
constexpr double kArcEndsTolerance = 9.9999e-6;
constexpr double kArcPointsTolerance = 0.0005;
// Guards the divisions by the radius and its square in planArc.
constexpr double kSmallestRadius = 1e-10;
constexpr double kTurnTolerance = 1e-10;
// The largest ‖RᵀR − I‖ (Frobenius) of a pose's rotation.
constexpr double kOrthogonalityTolerance = 1e-5;

[[noreturn]] void throwMoveParameter(ApiErrorCode code, const std::string& detail) {
  throw RealtimeParameterException(make_error_code(code).message() + " " + detail);
}

// The suffix is joined on without a separator, so it must bring its own leading space, as "
// start&target" does.
[[noreturn]] void throwMovePlanning(int text, const char* suffix = "") {
  throw RealtimeParameterException(std::string(getExceptionStr(text)) + suffix);
}

// The pose is a 4x4 matrix stored row by row: row r, column c sits at 4 * r + c, so z, in row 2
// and column 3, is element 11.
Eigen::Vector3d posePosition(const CartesianPosition& pose) {
  return {pose.pos[3], pose.pos[7], pose.pos[11]};
}

Eigen::Matrix3d poseRotation(const CartesianPosition& pose) {
  Eigen::Matrix3d rotation;
  rotation << pose.pos[0], pose.pos[1], pose.pos[2], pose.pos[4], pose.pos[5], pose.pos[6],
      pose.pos[8], pose.pos[9], pose.pos[10];
  return rotation;
}

// Orthonormal within the tolerance and no reflection: rows and columns of unit length alone
// let a shear or a mirror through.
bool isProperRotation(const Eigen::Matrix3d& rotation) {
  return (rotation.transpose() * rotation - Eigen::Matrix3d::Identity()).norm() <=
             kOrthogonalityTolerance &&
         rotation.determinant() > 0.0;
}

// Writes just the three elements that OrientationBlend::apply leaves alone; a complete command
// needs both.
void setPosePosition(const Eigen::Vector3d& position, CartesianPosition& command) {
  command.pos[3] = position.x();
  command.pos[7] = position.y();
  command.pos[11] = position.z();
}

// The parameter's end: the slowest of the components, none when nothing moves.
double slowestComponent(double distance, const OrientationBlend& blend) {
  return std::max({distance, blend.turn(), blend.armAngleChange()});
}

// A path on which nothing moves has length 0 and stays at fraction 0, which avoids 0/0. The result
// is not clamped, so s must stay within 0 and the length.
double pathFraction(double s, double length) { return length > 0.0 ? s / length : 0.0; }

Arc planArc(const CartesianPosition& start, const CartesianPosition& aux,
            const CartesianPosition& target) {
  const Eigen::Vector3d ps = posePosition(start);
  const Eigen::Vector3d pa = posePosition(aux);
  const Eigen::Vector3d pt = posePosition(target);
  // Tested first so that the message names the pair: ends 1e-6 apart are reported as start&target,
  // ends 1e-4 apart by the general text below.
  if ((pt - ps).norm() < kArcEndsTolerance) throwMovePlanning(kPointsOverlapText, " start&target");
  if ((pa - ps).norm() < kArcPointsTolerance || (pt - ps).norm() < kArcPointsTolerance ||
      (pt - pa).norm() < kArcPointsTolerance) {
    throwMovePlanning(kPointsOverlapText);
  }
  Arc arc;
  // Also throws for collinear points, so the cross product for the normal below does not vanish.
  getCentre(ps, pt, pa, arc.centre);
  // The normal points so that start, aux and target follow each other counter-clockwise.
  const Eigen::Vector3d normal = (pa - ps).cross(pt - pa).normalized();
  const Eigen::Vector3d a = ps - arc.centre;
  const Eigen::Vector3d b = pt - arc.centre;
  arc.radius = b.norm();
  if (arc.radius < kSmallestRadius) throwMovePlanning(kSmallRadiusText);
  // Rounding can push the quotient just past 1 or -1, where acos would give NaN.
  const double cosine = std::clamp(a.dot(b) / (arc.radius * arc.radius), -1.0, 1.0);
  arc.sweep = std::acos(cosine);
  // The short way from start to target turns against the normal: the aux point lies on the
  // long arc.
  if (a.normalized().cross(b.normalized()).normalized().dot(normal) < 0) {
    // Example on a unit circle: start at 0°, aux at 180°, target at 270°. acos gives π/2, the
    // cross product opposes the normal, and the sweep becomes 3π/2.
    arc.sweep = 2 * M_PI - arc.sweep;
  }
  const Eigen::Vector3d radial = a / arc.radius;
  arc.frame.col(0) = radial;
  // The second axis points along the travel at the start, so angle 0 is the start point and
  // growing angles pass aux before the target.
  arc.frame.col(1) = normal.cross(radial);
  arc.frame.col(2) = normal;
  return arc;
}

}  // namespace

void checkSpeedFactor(double speedFactor) {
  if (!(std::isfinite(speedFactor) && speedFactor > 0.0)) {
    throwMoveParameter(ApiErrorCode::parameterExceedLimit, fmt::format("{}", speedFactor));
  }
}

void checkFiniteJoints(const double* values, std::size_t count, const char* name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) throwMoveParameter(ApiErrorCode::argumentInvalid, name);
  }
}

// Finiteness comes first, so a NaN is reported as argumentInvalid and not as a bad transformation.
// The elbow counts only when hasElbow is set.
void checkPose(const CartesianPosition& pose, const char* name) {
  if (checkFinite(pose.pos) != 0 || (pose.hasElbow && !std::isfinite(pose.elbow))) {
    throwMoveParameter(ApiErrorCode::argumentInvalid, name);
  }
  if (!isHomogeneousTransformation(pose.pos) || !isProperRotation(poseRotation(pose))) {
    throwMoveParameter(ApiErrorCode::invalidTransformation, name);
  }
}

OrientationBlend::OrientationBlend(const CartesianPosition& start,
                                   const CartesianPosition& target) {
  const Eigen::Matrix3d startRotation = poseRotation(start);
  const Eigen::Matrix3d targetRotation = poseRotation(target);
  Eigen::Vector3d axis;
  turn_ = getRotAngle(startRotation.transpose() * targetRotation, axis, kTurnTolerance);
  start_ = Eigen::Quaterniond(startRotation);
  target_ = Eigen::Quaterniond(targetRotation);
  // Either both poses carry an arm angle or neither does; with one alone there is nothing to blend
  // between.
  if (start.hasElbow != target.hasElbow) throwMovePlanning(kDifferentPsiText);
  armAngleValid_ = target.hasElbow;
  if (armAngleValid_) {
    armAngleStart_ = start.elbow;
    // A plain signed difference without wrapping: from 3.0 to -3.0 the change is -6.0.
    armAngleChange_ = target.elbow - start.elbow;
  }
}

void OrientationBlend::apply(double fraction, CartesianPosition& command) const {
  const Eigen::Quaterniond q = turn_ != 0.0 ? start_.slerp(fraction, target_) : start_;
  // toRotationMatrix expects a unit quaternion, so rounding left by the interpolation is removed
  // first.
  const Eigen::Matrix3d rotation = q.normalized().toRotationMatrix();
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column)
      command.pos[4 * row + column] = rotation(row, column);
  }
  command.pos[12] = 0.0;
  command.pos[13] = 0.0;
  command.pos[14] = 0.0;
  command.pos[15] = 1.0;
  command.hasElbow = armAngleValid_;
  if (armAngleValid_) command.elbow = armAngleStart_ + armAngleChange_ * fraction;
}

// The initialisers use earlier members: delta_ needs start_, and length_ needs delta_ and blend_.
// Members are initialised in the order of their declaration, so the class must keep that order.
LinearPath::LinearPath(const CartesianPosition& start, const CartesianPosition& target)
    : start_(posePosition(start)),
      delta_(posePosition(target) - start_),
      blend_(start, target),
      length_(slowestComponent(delta_.norm(), blend_)) {}

void LinearPath::poseAt(double s, CartesianPosition& command) const {
  const double fraction = pathFraction(s, length_);
  blend_.apply(fraction, command);
  setPosePosition(start_ + delta_ * fraction, command);
}

CircularPath::CircularPath(const CartesianPosition& start, const CartesianPosition& aux,
                           const CartesianPosition& target)
    : arc_(planArc(start, aux, target)),
      blend_(start, target),
      length_(slowestComponent(arc_.radius * arc_.sweep, blend_)) {}

void CircularPath::poseAt(double s, CartesianPosition& command) const {
  const double fraction = pathFraction(s, length_);
  const double angle = arc_.sweep * fraction;
  blend_.apply(fraction, command);
  setPosePosition(arc_.centre + arc_.frame * Eigen::Vector3d(arc_.radius * std::cos(angle),
                                                             arc_.radius * std::sin(angle), 0.0),
                  command);
}

}  // namespace tarvo::internal
