// The position follower's geometry on SE(3) and its control cycle as functions of the model and
// the follower's state. Twists are (translation, rotation). Nothing here allocates.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>

#include "kelmon_sdk/apply_vel.h"
#include "kelmon_sdk/model.h"

namespace tarvo::internal::follow {

using Pose = Eigen::Transform<double, 3, Eigen::Isometry, 0>;
using Twist = Eigen::Matrix<double, 6, 1>;
using TwistTransform = Eigen::Matrix<double, 6, 6>;
template <unsigned short DoF>
using Jacobian = Eigen::Matrix<double, 6, DoF>;
template <unsigned short DoF>
using JacobianInverse = Eigen::Matrix<double, DoF, 6>;

// The model's 16 row-major values as a pose.
Pose poseOf(const std::array<double, 16>& rowMajor);
// The model's 6·DoF row-major values as a 6×DoF matrix.
template <unsigned short DoF>
Jacobian<DoF> jacobianOf(const std::array<double, 6 * DoF>& rowMajor);

// log(SE3(current)⁻¹ · SE3(target)): the motion from `current` to `target` in `current`'s frame.
Twist poseError(const Pose& current, const Pose& target);
// `scale` times the pose error.
Twist calcCartVel(const Pose& current, const Pose& target, double scale);
// The norm of the pose error over all six components (metres and radians together).
double posePairDistance(const Pose& a, const Pose& b);
// SE3(pose) · exp(twist).
Pose calcCartUpdate(const Pose& pose, const Twist& twist);
// The twist transformation from the end-effector frame `fMe` to the flange frame:
// [[R, [t]×·R], [0, R]].
TwistTransform fMe2fTVe(const Pose& fMe);
// The base-coordinate Jacobian `jacobian` in the coordinates of the flange pose `flange`.
template <unsigned short DoF>
Jacobian<DoF> bJf2fJf(const Jacobian<DoF>& jacobian, const Pose& flange);
// V·Σ⁺·Uᵀ of a two-sided Jacobi SVD, singular values of kSingularLimit or less dropped.
template <unsigned short DoF>
JacobianInverse<DoF> jacobInverse(const Jacobian<DoF>& jacobian);

inline constexpr double kSingularLimit = 0.02;
inline constexpr double kReachedDistance = 0.001;
inline constexpr double kCycleTime = 0.001;

// What the cycle works on; `start` sets it up, then only the cycle changes it.
template <unsigned short DoF>
struct FollowState {
  ApplyVel<DoF> applyVel;
  Pose fMe = Pose::Identity();
  TwistTransform fTVe = TwistTransform::Identity();
  TwistTransform eTVf = TwistTransform::Identity();  // the inverse of fTVe
  std::array<double, DoF> jointCmd{};
  Pose flangePose = Pose::Identity();
  Pose toolPose = Pose::Identity();  // the tracked end-effector pose
  Jacobian<DoF> jacobianBase = Jacobian<DoF>::Zero();
  Jacobian<DoF> jacobianFlange = Jacobian<DoF>::Zero();
};

// The end-effector frame and the twist transformations it gives.
template <unsigned short DoF>
void setEndEffector(FollowState<DoF>& state, const Pose& fMe);

// Takes `joints` as the commanded position: flange and tracked pose, velocity application
// started there (the soft limits already in applyVel).
template <unsigned short DoF>
void startFollowing(pavlinModel<DoF>& model, FollowState<DoF>& state,
                    const std::array<double, DoF>& joints);

// One cycle towards `target` at gain `scale`: the next joint command goes to state.jointCmd and
// the tracked pose advances by the step. Returns whether the tracked pose was within
// kReachedDistance of the target at the cycle's start.
template <unsigned short DoF>
bool followCycle(pavlinModel<DoF>& model, FollowState<DoF>& state, const Pose& target,
                 double scale);

// Instances for 5, 6 and 7 axes are in follow_geometry.cpp.

}  // namespace tarvo::internal::follow
