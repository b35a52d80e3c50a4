// Rigid motions in 3-D: a unit quaternion and a translation, with the group product, the
// inverse and the logarithm and exponential between the group and its tangent space. A tangent
// is (υ, ω): translational part first, rotational part second.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Sophus {

template <class Scalar_, int Options = 0>
class SE3 {
 public:
  using Scalar = Scalar_;
  using Point = Eigen::Matrix<Scalar, 3, 1, Options>;
  using Tangent = Eigen::Matrix<Scalar, 6, 1, Options>;
  using QuaternionType = Eigen::Quaternion<Scalar, Options>;
  using Transformation = Eigen::Matrix<Scalar, 4, 4>;
  using RotationMatrix = Eigen::Matrix<Scalar, 3, 3>;

  // The quaternion is normalised; one of (nearly) zero norm describes no rotation and throws
  // std::invalid_argument.
  SE3(const QuaternionType& quaternion, const Point& translation)
      : quaternion_(quaternion), translation_(translation) {
    const Scalar norm = quaternion_.norm();
    if (!(norm > std::numeric_limits<Scalar>::epsilon())) {
      throw std::invalid_argument("SE3: quaternion of zero norm");
    }
    quaternion_.coeffs() /= norm;
  }

  SE3 inverse() const {
    const QuaternionType conjugate = quaternion_.conjugate();
    return SE3(conjugate, -(conjugate * translation_), Normalised{});
  }

  SE3 operator*(const SE3& other) const {
    QuaternionType product = quaternion_ * other.quaternion_;
    product.normalize();
    return SE3(product, translation_ + quaternion_ * other.translation_, Normalised{});
  }

  // The twist whose exponential is this motion: ω with |ω| ≤ π, υ = V(ω)⁻¹·t.
  Tangent log() const {
    // q and −q are one rotation; the one with w ≥ 0 gives the angle in [0, π].
    const Scalar sign = quaternion_.w() < Scalar(0) ? Scalar(-1) : Scalar(1);
    const Scalar w = sign * quaternion_.w();
    const Point v = sign * quaternion_.vec();
    const Scalar n = v.norm();
    const Scalar theta = Scalar(2) * std::atan2(n, w);
    Point omega;
    if (theta < kSmallAngle) {
      // 2·atan(n/w)/n = (2/w)·(1 − n²/(3w²)) + O(n⁴)
      omega = (Scalar(2) / w) * (Scalar(1) - n * n / (Scalar(3) * w * w)) * v;
    } else {
      omega = (theta / n) * v;
    }
    // V⁻¹ = I − ½[ω]× + c·[ω]×², c = (1 − (θ/2)·cot(θ/2)) / θ², 1/12 at θ → 0.
    Scalar c = Scalar(1) / Scalar(12);
    if (theta >= kSmallAngle) {
      const Scalar half = theta / Scalar(2);
      c = (Scalar(1) - half * std::cos(half) / std::sin(half)) / (theta * theta);
    }
    const Point wt = omega.cross(translation_);
    Tangent tangent;
    tangent.template head<3>() = translation_ - Scalar(0.5) * wt + c * omega.cross(wt);
    tangent.template tail<3>() = omega;
    return tangent;
  }

  // R = exp([ω]×), t = V(ω)·υ with V = I + b·[ω]× + c·[ω]×²,
  // b = (1 − cos θ)/θ², c = (θ − sin θ)/θ³ (½ and 1/6 at θ → 0).
  static SE3 exp(const Tangent& tangent) {
    const Point upsilon = tangent.template head<3>();
    const Point omega = tangent.template tail<3>();
    const Scalar theta = omega.norm();
    Scalar halfSinc;  // sin(θ/2)/θ
    Scalar b;
    Scalar c;
    if (theta < kSmallAngle) {
      halfSinc = Scalar(0.5) - theta * theta / Scalar(48);
      b = Scalar(0.5) - theta * theta / Scalar(24);
      c = Scalar(1) / Scalar(6) - theta * theta / Scalar(120);
    } else {
      const Scalar half = theta / Scalar(2);
      const Scalar sinHalf = std::sin(half);
      halfSinc = sinHalf / theta;
      b = Scalar(2) * sinHalf * sinHalf / (theta * theta);
      c = (theta - std::sin(theta)) / (theta * theta * theta);
    }
    QuaternionType quaternion;
    quaternion.w() = std::cos(theta / Scalar(2));
    quaternion.vec() = halfSinc * omega;
    quaternion.normalize();
    const Point wu = omega.cross(upsilon);
    return SE3(quaternion, upsilon + b * wu + c * omega.cross(wu), Normalised{});
  }

  Transformation matrix() const {
    Transformation result = Transformation::Identity();
    result.template topLeftCorner<3, 3>() = rotationMatrix();
    result.template topRightCorner<3, 1>() = translation_;
    return result;
  }

  RotationMatrix rotationMatrix() const { return quaternion_.toRotationMatrix(); }
  const Point& translation() const { return translation_; }
  const QuaternionType& unit_quaternion() const { return quaternion_; }

 private:
  // Below this angle (rad) the series of the angle's functions are used.
  static constexpr Scalar kSmallAngle = Scalar(1e-8);

  struct Normalised {};
  SE3(const QuaternionType& unitQuaternion, const Point& translation, Normalised)
      : quaternion_(unitQuaternion), translation_(translation) {}

  QuaternionType quaternion_;
  Point translation_;
};

using SE3d = SE3<double>;

}  // namespace Sophus
