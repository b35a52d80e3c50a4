// A rotation as a quaternion (x, y, z, w). Default-constructed, it is the identity.
#pragma once

#include <algorithm>
#include <cmath>

#include "tf2/LinearMath/Scalar.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2 {

class Quaternion {
 public:
  Quaternion() = default;
  Quaternion(tf2Scalar x, tf2Scalar y, tf2Scalar z, tf2Scalar w) : q_{x, y, z, w} {}
  // The rotation by `angle` about `axis`.
  Quaternion(const Vector3& axis, tf2Scalar angle) { setRotation(axis, angle); }

  tf2Scalar x() const { return q_[0]; }
  tf2Scalar y() const { return q_[1]; }
  tf2Scalar z() const { return q_[2]; }
  tf2Scalar w() const { return q_[3]; }
  tf2Scalar getX() const { return q_[0]; }
  tf2Scalar getY() const { return q_[1]; }
  tf2Scalar getZ() const { return q_[2]; }
  tf2Scalar getW() const { return q_[3]; }
  void setX(tf2Scalar x) { q_[0] = x; }
  void setY(tf2Scalar y) { q_[1] = y; }
  void setZ(tf2Scalar z) { q_[2] = z; }
  void setW(tf2Scalar w) { q_[3] = w; }
  void setValue(tf2Scalar x, tf2Scalar y, tf2Scalar z, tf2Scalar w) {
    q_[0] = x;
    q_[1] = y;
    q_[2] = z;
    q_[3] = w;
  }

  void setRotation(const Vector3& axis, tf2Scalar angle) {
    const tf2Scalar s = std::sin(angle / 2) / axis.length();
    setValue(axis.x() * s, axis.y() * s, axis.z() * s, std::cos(angle / 2));
  }
  // Rotation about the fixed axes: roll about X, then pitch about Y, then yaw about Z.
  void setRPY(tf2Scalar roll, tf2Scalar pitch, tf2Scalar yaw) {
    const tf2Scalar cr = std::cos(roll / 2), sr = std::sin(roll / 2);
    const tf2Scalar cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    const tf2Scalar cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    setValue(sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy,
             cr * cp * cy + sr * sp * sy);
  }

  Quaternion& operator+=(const Quaternion& q) {
    setValue(q_[0] + q.q_[0], q_[1] + q.q_[1], q_[2] + q.q_[2], q_[3] + q.q_[3]);
    return *this;
  }
  Quaternion& operator-=(const Quaternion& q) {
    setValue(q_[0] - q.q_[0], q_[1] - q.q_[1], q_[2] - q.q_[2], q_[3] - q.q_[3]);
    return *this;
  }
  Quaternion& operator*=(tf2Scalar s) {
    setValue(q_[0] * s, q_[1] * s, q_[2] * s, q_[3] * s);
    return *this;
  }
  Quaternion& operator/=(tf2Scalar s) { return *this *= tf2Scalar(1) / s; }
  // The Hamilton product: this rotation after `q`.
  Quaternion& operator*=(const Quaternion& q) {
    const tf2Scalar x = q_[0], y = q_[1], z = q_[2], w = q_[3];
    setValue(w * q.x() + x * q.w() + y * q.z() - z * q.y(),
             w * q.y() + y * q.w() + z * q.x() - x * q.z(),
             w * q.z() + z * q.w() + x * q.y() - y * q.x(),
             w * q.w() - x * q.x() - y * q.y() - z * q.z());
    return *this;
  }

  tf2Scalar dot(const Quaternion& q) const {
    return q_[0] * q.q_[0] + q_[1] * q.q_[1] + q_[2] * q.q_[2] + q_[3] * q.q_[3];
  }
  tf2Scalar length2() const { return dot(*this); }
  tf2Scalar length() const { return std::sqrt(length2()); }
  Quaternion& normalize() { return *this /= length(); }
  Quaternion normalized() const { return Quaternion(*this).normalize(); }

  // Half the angle between the two rotations.
  tf2Scalar angle(const Quaternion& q) const { return std::acos(CosineTo(q)); }
  // The angle between the two rotations along the shorter arc.
  tf2Scalar angleShortestPath(const Quaternion& q) const {
    return 2 * std::acos(std::abs(CosineTo(q)));
  }
  // The rotation's angle, in [0, 2π].
  tf2Scalar getAngle() const { return 2 * std::acos(std::clamp(q_[3], -1.0, 1.0)); }
  tf2Scalar getAngleShortestPath() const {
    const tf2Scalar angle = getAngle();
    return angle > TF2SIMD_PI ? TF2SIMD_2_PI - angle : angle;
  }
  // The rotation's axis; (1, 0, 0) for a rotation by nothing.
  Vector3 getAxis() const {
    const tf2Scalar s2 = 1 - q_[3] * q_[3];
    if (s2 < 1e-12) return Vector3(1, 0, 0);
    const tf2Scalar s = 1 / std::sqrt(s2);
    return Vector3(q_[0] * s, q_[1] * s, q_[2] * s);
  }
  // The conjugate: the inverse rotation of a unit quaternion.
  Quaternion inverse() const { return Quaternion(-q_[0], -q_[1], -q_[2], q_[3]); }

  // Spherical interpolation towards `q` by `t` in [0, 1], along the shorter arc: `q` is
  // negated when the two point into opposite half-spaces. Equal rotations give this one.
  Quaternion slerp(const Quaternion& q, tf2Scalar t) const {
    const tf2Scalar cosine = CosineTo(q);
    const tf2Scalar theta = std::acos(std::abs(cosine));
    if (theta == 0) return *this;
    const tf2Scalar sine = std::sin(theta);
    const tf2Scalar s0 = std::sin((1 - t) * theta) / sine;
    const tf2Scalar s1 = std::copysign(std::sin(t * theta) / sine, cosine);
    return Quaternion(q_[0] * s0 + q.x() * s1, q_[1] * s0 + q.y() * s1, q_[2] * s0 + q.z() * s1,
                      q_[3] * s0 + q.w() * s1);
  }

  static const Quaternion& getIdentity() {
    static const Quaternion identity(0, 0, 0, 1);
    return identity;
  }

  bool operator==(const Quaternion& q) const {
    return q_[0] == q.q_[0] && q_[1] == q.q_[1] && q_[2] == q.q_[2] && q_[3] == q.q_[3];
  }
  bool operator!=(const Quaternion& q) const { return !(*this == q); }

 private:
  // The cosine of half the angle to `q`, kept within [-1, 1] against rounding.
  tf2Scalar CosineTo(const Quaternion& q) const {
    return std::clamp(dot(q) / std::sqrt(length2() * q.length2()), -1.0, 1.0);
  }

  tf2Scalar q_[4] = {0, 0, 0, 1};
};

inline Quaternion operator*(const Quaternion& a, const Quaternion& b) { return Quaternion(a) *= b; }
inline Quaternion operator+(const Quaternion& a, const Quaternion& b) { return Quaternion(a) += b; }
inline Quaternion operator-(const Quaternion& a, const Quaternion& b) { return Quaternion(a) -= b; }
inline Quaternion operator-(const Quaternion& q) {
  return Quaternion(-q.x(), -q.y(), -q.z(), -q.w());
}
inline Quaternion operator*(const Quaternion& q, tf2Scalar s) { return Quaternion(q) *= s; }
inline Quaternion operator*(tf2Scalar s, const Quaternion& q) { return Quaternion(q) *= s; }
inline Quaternion operator/(const Quaternion& q, tf2Scalar s) { return Quaternion(q) /= s; }

// The quaternion product with a pure vector.
inline Quaternion operator*(const Quaternion& q, const Vector3& v) {
  return q * Quaternion(v.x(), v.y(), v.z(), 0);
}
inline Quaternion operator*(const Vector3& v, const Quaternion& q) {
  return Quaternion(v.x(), v.y(), v.z(), 0) * q;
}

inline tf2Scalar dot(const Quaternion& a, const Quaternion& b) { return a.dot(b); }
inline tf2Scalar length(const Quaternion& q) { return q.length(); }
inline tf2Scalar angle(const Quaternion& a, const Quaternion& b) { return a.angle(b); }
inline tf2Scalar angleShortestPath(const Quaternion& a, const Quaternion& b) {
  return a.angleShortestPath(b);
}
inline Quaternion inverse(const Quaternion& q) { return q.inverse(); }
inline Quaternion slerp(const Quaternion& q1, const Quaternion& q2, tf2Scalar t) {
  return q1.slerp(q2, t);
}

// `v` rotated by the unit quaternion `rotation`.
inline Vector3 quatRotate(const Quaternion& rotation, const Vector3& v) {
  const Vector3 axis(rotation.x(), rotation.y(), rotation.z());
  const Vector3 twice = 2 * axis.cross(v);
  return v + rotation.w() * twice + axis.cross(twice);
}

}  // namespace tf2
