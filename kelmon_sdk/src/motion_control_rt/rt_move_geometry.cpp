// The rotation angle and the circle centre of the real-time Cartesian moves.
#include "kelmon_sdk/rt_move_geometry.h"

#include <Eigen/Geometry>
#include <cmath>
#include <string>

#include "errors/exception_texts.h"
#include "kelmon_sdk/exception.h"

namespace tarvo {

namespace {

constexpr double kCentreTolerance = 1e-10;

[[noreturn]] void throwCentreError(int text, const char* suffix = "") {
  throw RealtimeParameterException(std::string(internal::getExceptionStr(text)) + suffix);
}

}  // namespace

double getRotAngle(const Eigen::Matrix3d& rotation, Eigen::Vector3d& axis, double eps) {
  const Eigen::Matrix3d& r = rotation;
  const double c = (r.trace() - 1.0) / 2.0;
  const double h = eps * eps / 2.0;
  if (c > 1.0 - h) {
    axis = Eigen::Vector3d::UnitZ();
    return 0.0;
  }
  if (c < h - 1.0) {
    // A half turn: R = 2·n·nᵀ − I gives the axis's magnitudes on the diagonal, its relative
    // signs off it.
    axis << std::sqrt((1.0 + r(0, 0)) / 2.0), std::sqrt((1.0 + r(1, 1)) / 2.0),
        std::sqrt((1.0 + r(2, 2)) / 2.0);
    if (r(0, 2) < 0) axis.x() = -axis.x();
    if (r(2, 1) < 0) axis.y() = -axis.y();
    if (axis.x() * axis.y() * r(0, 1) < 0) axis.x() = -axis.x();
    return M_PI;
  }
  const Eigen::Vector3d w(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
  const double norm = w.norm();
  if (norm == 0.0) {  // the identity within rounding, which the test above lets through
    axis = Eigen::Vector3d::UnitZ();
    return 0.0;
  }
  axis = w / norm;
  return std::atan2(norm / 2.0, c);
}

void getCentre(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, const Eigen::Vector3d& p3,
               Eigen::Vector3d& centre) {
  if ((p1 - p2).norm() < kCentreTolerance)
    throwCentreError(internal::kPointsOverlapText, " start&target");
  if ((p1 - p3).norm() < kCentreTolerance)
    throwCentreError(internal::kPointsOverlapText, " start&aux");
  if ((p2 - p3).norm() < kCentreTolerance)
    throwCentreError(internal::kPointsOverlapText, " target&aux");
  const Eigen::Vector3d w1 = p2 - p1;
  const Eigen::Vector3d w2 = p3 - p1;
  const Eigen::Vector3d normal = w1.cross(w2);
  if (normal.norm() < kCentreTolerance) throwCentreError(internal::kCollinearPointsText);
  // The perpendicular bisectors of the chords p1p2 and p1p3 run along l and m in the plane.
  const Eigen::Vector3d l = w1.cross(normal).normalized();
  const Eigen::Vector3d m = w2.cross(normal).normalized();
  const Eigen::Vector3d e = 0.5 * (p2 - p3);
  const double det = m.dot(m) * l.dot(l) - m.dot(l) * m.dot(l);
  if (std::fabs(det) <= kCentreTolerance) throwCentreError(internal::kSmallAngleText);
  const double t = (e.dot(m) * m.dot(l) - e.dot(l) * m.dot(m)) / det;
  centre = 0.5 * (p1 + p2) + t * l;
}

}  // namespace tarvo
