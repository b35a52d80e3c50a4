// The paths of the blocking Cartesian moves, planned once from the caller's poses and evaluated
// at the profile's path parameter every cycle; and the input checks all blocking moves share.
//
// Position, orientation and arm angle advance by the same fraction of one path parameter that
// runs from 0 to the length of the slowest of them: metres along the line or arc, radians of
// turn, radians of arm angle (the profile's limits are the same numbers in each unit). So none
// of them moves faster than the profile allows, and they start and end together.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>
#include <cstddef>

#include "kelmon_sdk/motion_generator.h"
#include "kelmon_sdk/types.h"

namespace tarvo::internal {

// RealtimeParameterException unless the speed factor is positive and finite.
void checkSpeedFactor(double speedFactor);
// RealtimeParameterException for a non-finite joint value of `name`.
void checkFiniteJoints(const double* values, std::size_t count, const char* name);
// RealtimeParameterException for a non-finite value of `name` (its arm angle when valid) or a
// pose that is no homogeneous transformation with a proper rotation.
void checkPose(const CartesianPosition& pose, const char* name);

// Orientation along the shorter great arc from the start's to the target's, and the arm angle
// linearly between theirs; the command's arm-angle flag is the start's.
class OrientationBlend {
 public:
  // RealtimeParameterException when the two arm-angle flags differ.
  OrientationBlend(const CartesianPosition& start, const CartesianPosition& target);

  // The angle of the turn from start to target.
  double turn() const { return turn_; }
  // The size of the arm-angle change; 0 without valid arm angles.
  double armAngleChange() const { return std::fabs(armAngleChange_); }
  // Rotation rows and arm angle at `fraction` (0 to 1) of the path into `command`.
  void apply(double fraction, CartesianPosition& command) const;

 private:
  Eigen::Quaterniond start_;
  Eigen::Quaterniond target_;
  double turn_ = 0.0;
  bool armAngleValid_ = false;
  double armAngleStart_ = 0.0;
  double armAngleChange_ = 0.0;  // signed
};

// A straight line at the blended orientation.
class LinearPath {
 public:
  LinearPath(const CartesianPosition& start, const CartesianPosition& target);

  // The path parameter's end: the largest of distance, turn and arm-angle change.
  double length() const { return length_; }
  // The pose at path parameter `s` (0 to length()) into `command`.
  void poseAt(double s, CartesianPosition& command) const;

 private:
  Eigen::Vector3d start_;
  Eigen::Vector3d delta_;
  OrientationBlend blend_;
  double length_ = 0.0;
};

// A circle's arc: its centre and radius, the angle it sweeps and its frame (columns: the
// radial direction at its start, the tangent there in the direction of travel, the normal).
struct Arc {
  Eigen::Vector3d centre;
  double radius = 0.0;
  double sweep = 0.0;
  Eigen::Matrix3d frame;
};

// The arc from the start through the aux point to the target, at the blended orientation.
// Planning refuses, in this order: start and target closer than 9.9999e-6 m, any two points
// closer than 0.5 mm, the circle's centre (collinear points, chords nearly parallel), a radius
// below 1e-10, then the arm-angle flags.
class CircularPath {
 public:
  CircularPath(const CartesianPosition& start, const CartesianPosition& aux,
               const CartesianPosition& target);

  // The largest of arc length, turn and arm-angle change.
  double length() const { return length_; }
  void poseAt(double s, CartesianPosition& command) const;

 private:
  Arc arc_;
  OrientationBlend blend_;
  double length_ = 0.0;
};

// One cycle of a Cartesian move at profile time `t`: `command` takes the path's pose at the
// profile's parameter, or is marked finished once the profile has ended.
template <typename Path>
void cartesianStep(const CartMotionGenerator& generator, const Path& path, double t,
                   CartesianPosition& command) {
  double s = 0.0;
  if (generator.calculateDesiredValues(t, &s)) {
    command.setFinished();
    return;
  }
  path.poseAt(s, command);
}

}  // namespace tarvo::internal
