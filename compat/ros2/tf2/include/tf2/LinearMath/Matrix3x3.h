// A 3×3 matrix, held by rows; as a rotation, it maps vectors by `m * v`. Default-constructed,
// it is the identity.
#pragma once

#include <cmath>

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Scalar.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2 {

// Converts rotations between matrix, quaternion and Euler angles, and applies them to vectors. The
// setters compute all nine elements and store them through setValue, and the getters derive the
// other forms from those elements alone. The RPY methods only reorder their arguments for the YPR
// ones, so both share one convention. Extracting a quaternion or angles presumes a proper
// rotation: orthonormal rows and determinant 1.
class Matrix3x3 {
 public:
  Matrix3x3() = default;
  explicit Matrix3x3(const Quaternion& q) { setRotation(q); }
  Matrix3x3(tf2Scalar xx, tf2Scalar xy, tf2Scalar xz, tf2Scalar yx, tf2Scalar yy, tf2Scalar yz,
            tf2Scalar zx, tf2Scalar zy, tf2Scalar zz) {
    setValue(xx, xy, xz, yx, yy, yz, zx, zy, zz);
  }

  void setValue(tf2Scalar xx, tf2Scalar xy, tf2Scalar xz, tf2Scalar yx, tf2Scalar yy, tf2Scalar yz,
                tf2Scalar zx, tf2Scalar zy, tf2Scalar zz) {
    rows_[0].setValue(xx, xy, xz);
    rows_[1].setValue(yx, yy, yz);
    rows_[2].setValue(zx, zy, zz);
  }
  void setIdentity() { setValue(1, 0, 0, 0, 1, 0, 0, 0, 1); }
  static const Matrix3x3& getIdentity() {
    static const Matrix3x3 identity;
    return identity;
  }

  Vector3& operator[](int row) { return rows_[row]; }
  const Vector3& operator[](int row) const { return rows_[row]; }
  const Vector3& getRow(int row) const { return rows_[row]; }
  Vector3 getColumn(int column) const {
    return Vector3(rows_[0][column], rows_[1][column], rows_[2][column]);
  }

  // The rotation of `q`, scaled to unit length first; a zero quaternion gives the identity.
  void setRotation(const Quaternion& q) {
    // Dividing by the squared length builds the scaling into the products and needs no square
    // root. For (0, 0, 2, 2), d is 8 and s is 0.25, so wz and zz are both 1 and the first row
    // becomes (0, -1, 0): a quarter turn about Z.
    const tf2Scalar d = q.length2();
    const tf2Scalar s = d > 0 ? 2 / d : 0;
    const tf2Scalar xs = q.x() * s, ys = q.y() * s, zs = q.z() * s;
    const tf2Scalar wx = q.w() * xs, wy = q.w() * ys, wz = q.w() * zs;
    const tf2Scalar xx = q.x() * xs, xy = q.x() * ys, xz = q.x() * zs;
    const tf2Scalar yy = q.y() * ys, yz = q.y() * zs, zz = q.z() * zs;
    setValue(1 - (yy + zz), xy - wz, xz + wy, xy + wz, 1 - (xx + zz), yz - wx, xz - wy, yz + wx,
             1 - (xx + yy));
  }
  // The unit quaternion of this rotation matrix.
  void getRotation(Quaternion& q) const;

  // Rotation about the fixed axes: roll about X, then pitch about Y, then yaw about Z.
  void setRPY(tf2Scalar roll, tf2Scalar pitch, tf2Scalar yaw) { setEulerYPR(yaw, pitch, roll); }
  // The elements are those of Rz(yaw) · Ry(pitch) · Rx(roll). The first element of the last row is
  // -sin(pitch), which getEulerYPR relies on to recover the pitch.
  void setEulerYPR(tf2Scalar yaw, tf2Scalar pitch, tf2Scalar roll) {
    const tf2Scalar ci = std::cos(roll), cj = std::cos(pitch), ch = std::cos(yaw);
    const tf2Scalar si = std::sin(roll), sj = std::sin(pitch), sh = std::sin(yaw);
    const tf2Scalar cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
    setValue(cj * ch, sj * sc - cs, sj * cc + ss, cj * sh, sj * ss + cc, sj * cs - sc, -sj, cj * si,
             cj * ci);
  }
  // Roll, pitch and yaw of this rotation. Pitch lies in [-π/2, π/2] for solution 1 and is
  // mirrored to π minus that for solution 2. At pitch ±π/2 only roll ∓ yaw is defined: yaw is
  // then 0.
  void getRPY(tf2Scalar& roll, tf2Scalar& pitch, tf2Scalar& yaw,
              unsigned int solution_number = 1) const {
    getEulerYPR(yaw, pitch, roll, solution_number);
  }
  void getEulerYPR(tf2Scalar& yaw, tf2Scalar& pitch, tf2Scalar& roll,
                   unsigned int solution_number = 1) const;

  // For a rotation this is also the inverse.
  Matrix3x3 transpose() const {
    return Matrix3x3(rows_[0].x(), rows_[1].x(), rows_[2].x(), rows_[0].y(), rows_[1].y(),
                     rows_[2].y(), rows_[0].z(), rows_[1].z(), rows_[2].z());
  }
  tf2Scalar determinant() const { return rows_[0].dot(rows_[1].cross(rows_[2])); }

  Matrix3x3& operator*=(const Matrix3x3& m);

  bool operator==(const Matrix3x3& m) const {
    return rows_[0] == m.rows_[0] && rows_[1] == m.rows_[1] && rows_[2] == m.rows_[2];
  }
  bool operator!=(const Matrix3x3& m) const { return !(*this == m); }

 private:
  Vector3 rows_[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
};

inline Vector3 operator*(const Matrix3x3& m, const Vector3& v) {
  return Vector3(m[0].dot(v), m[1].dot(v), m[2].dot(v));
}

// The product applies `b` first and then `a`.
inline Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b) {
  const Vector3 c0 = b.getColumn(0), c1 = b.getColumn(1), c2 = b.getColumn(2);
  return Matrix3x3(a[0].dot(c0), a[0].dot(c1), a[0].dot(c2), a[1].dot(c0), a[1].dot(c1),
                   a[1].dot(c2), a[2].dot(c0), a[2].dot(c1), a[2].dot(c2));
}

// The product is complete before it is assigned, so `m` may be this very matrix.
inline Matrix3x3& Matrix3x3::operator*=(const Matrix3x3& m) { return *this = *this * m; }

inline void Matrix3x3::getRotation(Quaternion& q) const {
  const Matrix3x3& m = *this;
  // For a rotation the trace equals 4w² - 1, so a positive one means |w| is above 0.5 and dividing
  // by it is well conditioned. The identity has trace 3, giving s = 2 and w = 1.
  const tf2Scalar trace = m[0].x() + m[1].y() + m[2].z();
  if (trace > 0) {
    const tf2Scalar s = std::sqrt(trace + 1);
    const tf2Scalar f = 0.5 / s;
    q.setValue((m[2].y() - m[1].z()) * f, (m[0].z() - m[2].x()) * f, (m[1].x() - m[0].y()) * f,
               s / 2);
    return;
  }
  // The largest diagonal element leads, for precision.
  const int i = m[0].x() < m[1].y() ? (m[1].y() < m[2].z() ? 2 : 1) : (m[0].x() < m[2].z() ? 2 : 0);
  // j and k follow i cyclically, which keeps the sign of the difference in v[3] right for each
  // choice of i.
  const int j = (i + 1) % 3;
  const int k = (i + 2) % 3;
  // This is twice the leading component, and at least about 1 in this branch, so the division
  // below is well conditioned. A half turn about X has the diagonal (1, -1, -1): i is 0, s is 2,
  // and the result is (1, 0, 0, 0).
  const tf2Scalar s = std::sqrt(m[i][i] - m[j][j] - m[k][k] + 1);
  const tf2Scalar f = 0.5 / s;
  tf2Scalar v[4];
  v[i] = s / 2;
  v[j] = (m[j][i] + m[i][j]) * f;
  v[k] = (m[k][i] + m[i][k]) * f;
  v[3] = (m[k][j] - m[j][k]) * f;
  q.setValue(v[0], v[1], v[2], v[3]);
}

inline void Matrix3x3::getEulerYPR(tf2Scalar& yaw, tf2Scalar& pitch, tf2Scalar& roll,
                                   unsigned int solution_number) const {
  const Matrix3x3& m = *this;
  // The cosine of the pitch is 0 here, and the general formulas would divide by it. Using >= also
  // catches values that rounding has pushed past 1, for which asin returns NaN. Both solution
  // numbers give the same answer in this branch.
  if (std::abs(m[2].x()) >= 1) {
    yaw = 0;
    if (m[2].x() < 0) {
      pitch = TF2SIMD_HALF_PI;
      // With pitch up, these two elements are the sine and cosine of roll - yaw.
      roll = std::atan2(m[0].y(), m[0].z());
    } else {
      pitch = -TF2SIMD_HALF_PI;
      // With pitch down, they are the negated sine and cosine of roll + yaw: roll 0.3 and yaw -0.4
      // come back as roll -0.1.
      roll = std::atan2(-m[0].y(), -m[0].z());
    }
    return;
  }
  pitch = -std::asin(m[2].x());
  // Any number other than 1 selects the mirrored solution.
  if (solution_number != 1) pitch = TF2SIMD_PI - pitch;
  // The division matters for its sign: the cosine is negative for the mirrored pitch, which flips
  // both arguments of atan2 and turns roll and yaw by π.
  const tf2Scalar c = std::cos(pitch);
  roll = std::atan2(m[2].y() / c, m[2].z() / c);
  yaw = std::atan2(m[1].x() / c, m[0].x() / c);
}

}  // namespace tf2
