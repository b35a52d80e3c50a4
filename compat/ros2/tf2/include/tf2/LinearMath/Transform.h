// A rigid transform: a rotation (the basis) followed by a translation (the origin). It maps a
// point p to basis * p + origin. Default-constructed, it is the identity.
#pragma once

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2 {

class Transform {
 public:
  Transform() = default;
  explicit Transform(const Quaternion& q, const Vector3& c = Vector3()) : basis_(q), origin_(c) {}
  explicit Transform(const Matrix3x3& b, const Vector3& c = Vector3()) : basis_(b), origin_(c) {}

  Vector3 operator()(const Vector3& x) const { return basis_ * x + origin_; }
  Vector3 operator*(const Vector3& x) const { return (*this)(x); }
  Quaternion operator*(const Quaternion& q) const { return getRotation() * q; }
  // This transform after `t`.
  Transform operator*(const Transform& t) const {
    return Transform(basis_ * t.basis_, (*this)(t.origin_));
  }
  Transform& operator*=(const Transform& t) { return *this = *this * t; }

  Matrix3x3& getBasis() { return basis_; }
  const Matrix3x3& getBasis() const { return basis_; }
  Vector3& getOrigin() { return origin_; }
  const Vector3& getOrigin() const { return origin_; }
  Quaternion getRotation() const {
    Quaternion q;
    basis_.getRotation(q);
    return q;
  }
  void setOrigin(const Vector3& origin) { origin_ = origin; }
  void setBasis(const Matrix3x3& basis) { basis_ = basis; }
  void setRotation(const Quaternion& q) { basis_.setRotation(q); }
  void setIdentity() {
    basis_.setIdentity();
    origin_.setZero();
  }
  static const Transform& getIdentity() {
    static const Transform identity;
    return identity;
  }

  // The inverse of a rigid transform.
  Transform inverse() const {
    const Matrix3x3 inverse_basis = basis_.transpose();
    return Transform(inverse_basis, inverse_basis * -origin_);
  }

  bool operator==(const Transform& t) const { return basis_ == t.basis_ && origin_ == t.origin_; }
  bool operator!=(const Transform& t) const { return !(*this == t); }

 private:
  Matrix3x3 basis_;
  Vector3 origin_;
};

}  // namespace tf2
