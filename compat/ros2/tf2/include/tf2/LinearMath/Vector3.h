// A vector in three dimensions. Default-constructed, it is zero.
#pragma once

#include <cmath>

#include "tf2/LinearMath/Scalar.h"

namespace tf2 {

// The named accessors and operator[] read and write one array, so they can be mixed freely. The
// compound operators change the vector in place, and the free binary operators below copy their
// left operand and apply the compound form to the copy.
class Vector3 {
 public:
  Vector3() = default;
  Vector3(tf2Scalar x, tf2Scalar y, tf2Scalar z) : v_{x, y, z} {}

  tf2Scalar x() const { return v_[0]; }
  tf2Scalar y() const { return v_[1]; }
  tf2Scalar z() const { return v_[2]; }
  tf2Scalar getX() const { return v_[0]; }
  tf2Scalar getY() const { return v_[1]; }
  tf2Scalar getZ() const { return v_[2]; }
  void setX(tf2Scalar x) { v_[0] = x; }
  void setY(tf2Scalar y) { v_[1] = y; }
  void setZ(tf2Scalar z) { v_[2] = z; }
  void setValue(tf2Scalar x, tf2Scalar y, tf2Scalar z) {
    v_[0] = x;
    v_[1] = y;
    v_[2] = z;
  }
  void setZero() { setValue(0, 0, 0); }
  // The index is not checked and must be 0, 1 or 2.
  tf2Scalar& operator[](int i) { return v_[i]; }
  tf2Scalar operator[](int i) const { return v_[i]; }

  // All three sums are computed before setValue writes any of them, so v += v doubles v correctly.
  Vector3& operator+=(const Vector3& v) {
    setValue(v_[0] + v.v_[0], v_[1] + v.v_[1], v_[2] + v.v_[2]);
    return *this;
  }
  Vector3& operator-=(const Vector3& v) {
    setValue(v_[0] - v.v_[0], v_[1] - v.v_[1], v_[2] - v.v_[2]);
    return *this;
  }
  Vector3& operator*=(tf2Scalar s) {
    setValue(v_[0] * s, v_[1] * s, v_[2] * s);
    return *this;
  }
  // Divides once and multiplies by the reciprocal. A zero s gives infinities, or NaN for a
  // component that is zero.
  Vector3& operator/=(tf2Scalar s) { return *this *= tf2Scalar(1) / s; }

  tf2Scalar dot(const Vector3& v) const {
    return v_[0] * v.v_[0] + v_[1] * v.v_[1] + v_[2] * v.v_[2];
  }
  // Perpendicular to both operands, by the right-hand rule: (1, 0, 0) cross (0, 1, 0) is (0, 0,
  // 1). Swapping the operands flips the sign.
  Vector3 cross(const Vector3& v) const {
    return Vector3(v_[1] * v.v_[2] - v_[2] * v.v_[1], v_[2] * v.v_[0] - v_[0] * v.v_[2],
                   v_[0] * v.v_[1] - v_[1] * v.v_[0]);
  }
  tf2Scalar length2() const { return dot(*this); }
  tf2Scalar length() const { return std::sqrt(length2()); }
  tf2Scalar distance2(const Vector3& v) const;
  tf2Scalar distance(const Vector3& v) const { return std::sqrt(distance2(v)); }
  // Needs a non-zero vector: a length of zero turns the components into NaN.
  Vector3& normalize() { return *this /= length(); }
  Vector3 normalized() const;

  // Compares exactly, with no tolerance, so results that differ by rounding are unequal, and a
  // vector holding NaN is unequal even to itself.
  bool operator==(const Vector3& v) const {
    return v_[0] == v.v_[0] && v_[1] == v.v_[1] && v_[2] == v.v_[2];
  }
  bool operator!=(const Vector3& v) const { return !(*this == v); }

 private:
  tf2Scalar v_[3] = {0, 0, 0};
};

inline Vector3 operator+(const Vector3& a, const Vector3& b) { return Vector3(a) += b; }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return Vector3(a) -= b; }
inline Vector3 operator-(const Vector3& v) { return Vector3(-v.x(), -v.y(), -v.z()); }
inline Vector3 operator*(const Vector3& v, tf2Scalar s) { return Vector3(v) *= s; }
inline Vector3 operator*(tf2Scalar s, const Vector3& v) { return Vector3(v) *= s; }
inline Vector3 operator/(const Vector3& v, tf2Scalar s) { return Vector3(v) /= s; }

// Defined after the class because it needs the free operator- declared above.
inline tf2Scalar Vector3::distance2(const Vector3& v) const { return (v - *this).length2(); }
inline Vector3 Vector3::normalized() const { return *this / length(); }

inline tf2Scalar tf2Dot(const Vector3& a, const Vector3& b) { return a.dot(b); }
inline Vector3 tf2Cross(const Vector3& a, const Vector3& b) { return a.cross(b); }

}  // namespace tf2
