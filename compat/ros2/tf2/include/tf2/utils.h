// Angles of a rotation, given as a tf2 quaternion or a geometry_msgs one.
#pragma once

#include "geometry_msgs/msg/quaternion.hpp"
#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"

namespace tf2 {
namespace impl {

inline Quaternion toQuaternion(const Quaternion& q) { return q; }
inline Quaternion toQuaternion(const geometry_msgs::msg::Quaternion& q) {
  return Quaternion(q.x, q.y, q.z, q.w);
}

}  // namespace impl

template <class A>
void getEulerYPR(const A& a, double& yaw, double& pitch, double& roll) {
  Matrix3x3(impl::toQuaternion(a)).getEulerYPR(yaw, pitch, roll);
}

// The rotation's yaw about Z, from its roll-pitch-yaw angles.
template <class A>
double getYaw(const A& a) {
  double yaw = 0, pitch = 0, roll = 0;
  getEulerYPR(a, yaw, pitch, roll);
  return yaw;
}

}  // namespace tf2
