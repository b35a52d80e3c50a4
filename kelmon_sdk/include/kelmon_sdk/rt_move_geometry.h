// Geometry of the real-time Cartesian moves, on Eigen: the angle and axis of a rotation, and
// the centre of the circle through three points.
#pragma once

#include <Eigen/Core>

namespace tarvo {

// The angle of `rotation` in radians (0 to π), its unit axis written to `axis`. Within `eps`
// (as an angle) of the identity the axis is z and the angle 0; a half turn gives π and an axis
// of either sign.
double getRotAngle(const Eigen::Matrix3d& rotation, Eigen::Vector3d& axis, double eps);

// The centre of the circle through p1, p2 and p3. RealtimeParameterException when two of the
// points coincide (the text names which), when the three are collinear, or when the angle
// between the chords p1p2 and p1p3 is too small; `centre` is then untouched.
void getCentre(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2, const Eigen::Vector3d& p3,
               Eigen::Vector3d& centre);

}  // namespace tarvo
