// The arm's model as the closed-form solver uses it (see ikfast_tarvo.h), and the flange target
// it solves for.
#pragma once

#include <array>

#include "kinematics/ikfast_tarvo.h"

namespace ikfast_tarvo::detail {

constexpr double kD1 = 0.328;
constexpr double kUpperArm = 0.40310999864793257;
constexpr double kElbowDelta = 0.1243518652935675;
constexpr double kA3 = -0.05;
constexpr double kD4 = 0.4;
constexpr double kD5 = -0.136;
constexpr double kD6 = 0.1035;
constexpr double kInverseD5 = 7.35294117647059;  // 1 / 0.136
// Joint-2 and joint-3 angle offset of the model.
constexpr double kShoulderOffset = -1.5707963267948966 + kElbowDelta;

using Vec3 = std::array<double, 3>;

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Vec3 combine(double s, const Vec3& a, double t, const Vec3& b) {
  return {s * a[0] + t * b[0], s * a[1] + t * b[1], s * a[2] + t * b[2]};
}

// Target with the wrist shift applied.
struct Target {
  Vec3 x6, y6, z6;
  Vec3 pw;  // centre of joint 5's frame, relative to the shoulder
  Vec3 p;
};

inline Target makeTarget(const IkReal* eetrans, const IkReal* eerot) {
  Target t;
  t.x6 = {eerot[0], eerot[3], eerot[6]};
  t.y6 = {eerot[1], eerot[4], eerot[7]};
  t.z6 = {eerot[2], eerot[5], eerot[8]};
  t.p = {eetrans[0], eetrans[1], eetrans[2]};
  t.pw = combine(1, t.p, -kD6, t.z6);
  t.pw[2] -= kD1;
  return t;
}

}  // namespace ikfast_tarvo::detail
