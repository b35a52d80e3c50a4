/*
 * Steers a tool towards a target pose by turning the pose error into joint velocities, one control
 * cycle at a time. followCycle() carries the error from the tool to the flange, solves for the
 * joints through a pseudo-inverse, lets ApplyVel limit the result and advances the poses by the
 * step granted. FollowState carries the joint command and both poses from cycle to cycle. Call
 * setEndEffector() first, because startFollowing() derives the tool pose from it, and
 * startFollowing() before any cycle, because ApplyVel refuses to run uninitialized.
 */
#include "motion_generators/follow_geometry.h"

#include <Eigen/LU>
#include <Eigen/SVD>
#include <sophus/se3.hpp>

namespace tarvo::internal::follow {
namespace {

Sophus::SE3d toSE3(const Pose& pose) {
  // Sophus normalizes the quaternion, so small rounding errors in the rotation matrix do no harm
  // here.
  return Sophus::SE3d(Eigen::Quaterniond(pose.linear()), pose.translation());
}

Pose toPose(const Sophus::SE3d& motion) {
  Pose pose = Pose::Identity();
  pose.linear() = motion.rotationMatrix();
  pose.translation() = motion.translation();
  return pose;
}

// The matrix m for which m * v equals the cross product t x v: t = (1, 0, 0) and v = (0, 1, 0)
// give (0, 0, 1).
Eigen::Matrix3d crossProductMatrix(const Eigen::Vector3d& t) {
  Eigen::Matrix3d m;
  m << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
  return m;
}

}  // namespace

Pose poseOf(const std::array<double, 16>& rowMajor) {
  Pose pose;
  // Eigen stores by columns unless told otherwise; without RowMajor the matrix would be read
  // transposed, with the translation in its last row.
  pose.matrix() = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(rowMajor.data());
  return pose;
}

template <unsigned short DoF>
Jacobian<DoF> jacobianOf(const std::array<double, 6 * DoF>& rowMajor) {
  return Eigen::Map<const Eigen::Matrix<double, 6, DoF, Eigen::RowMajor>>(rowMajor.data());
}

// The twist, translation part first, that leads from current to target in current's own frame.
// calcCartUpdate() is its inverse: applied to current, this twist gives target.
Twist poseError(const Pose& current, const Pose& target) {
  return (toSE3(current).inverse() * toSE3(target)).log();
}

Twist calcCartVel(const Pose& current, const Pose& target, double scale) {
  return scale * poseError(current, target);
}

// Length and angle enter one norm: a translation part of 0.003 and a rotation part of 0.004 give
// 0.005.
double posePairDistance(const Pose& a, const Pose& b) { return poseError(a, b).norm(); }

Pose calcCartUpdate(const Pose& pose, const Twist& twist) {
  return toPose(toSE3(pose) * Sophus::SE3d::exp(twist));
}

// Carries a twist from the tool's frame to the flange's. The upper right block is the lever arm:
// with the tool 0.1 along the flange's z and no rotation between them, a unit turn about x moves
// the flange by 0.1 along y.
TwistTransform fMe2fTVe(const Pose& fMe) {
  const Eigen::Matrix3d r = fMe.linear();
  TwistTransform v = TwistTransform::Zero();
  v.topLeftCorner<3, 3>() = r;
  v.topRightCorner<3, 3>() = crossProductMatrix(fMe.translation()) * r;
  v.bottomRightCorner<3, 3>() = r;
  return v;
}

// Only the axes change, from base to flange; the reference point stays at the flange, so no lever
// arm term is needed.
template <unsigned short DoF>
Jacobian<DoF> bJf2fJf(const Jacobian<DoF>& jacobian, const Pose& flange) {
  const Eigen::Matrix3d r = flange.linear().transpose();
  Jacobian<DoF> out;
  out.template topRows<3>() = r * jacobian.template topRows<3>();
  out.template bottomRows<3>() = r * jacobian.template bottomRows<3>();
  return out;
}

template <unsigned short DoF>
JacobianInverse<DoF> jacobInverse(const Jacobian<DoF>& jacobian) {
  const Eigen::JacobiSVD<Jacobian<DoF>> svd(jacobian, Eigen::ComputeFullU | Eigen::ComputeFullV);
  JacobianInverse<DoF> inverse = JacobianInverse<DoF>::Zero();
  const auto& sigma = svd.singularValues();
  for (Eigen::Index i = 0; i < sigma.size(); ++i) {
    // A direction the joints can hardly move in is left out instead of being divided by a tiny
    // number, which would demand huge joint speeds. Written as a negation, the test skips NaN as
    // well.
    if (!(sigma[i] > kSingularLimit)) continue;
    inverse.noalias() += svd.matrixV().col(i) * (svd.matrixU().col(i).transpose() / sigma[i]);
  }
  return inverse;
}

template <unsigned short DoF>
void setEndEffector(FollowState<DoF>& state, const Pose& fMe) {
  state.fMe = fMe;
  state.fTVe = fMe2fTVe(fMe);
  state.eTVf = state.fTVe.inverse();
}

template <unsigned short DoF>
void startFollowing(pavlinModel<DoF>& model, FollowState<DoF>& state,
                    const std::array<double, DoF>& joints) {
  state.jointCmd = joints;
  state.flangePose = poseOf(model.getCartPose(joints, SegmentFrame::flange));
  state.toolPose = state.flangePose * state.fMe;
  // Throws when a joint value is not finite or the joint limits are not set, so the limits must be
  // in place before this call.
  state.applyVel.init(joints, kCycleTime);
}

template <unsigned short DoF>
bool followCycle(pavlinModel<DoF>& model, FollowState<DoF>& state, const Pose& target,
                 double scale) {
  // Judged on the pose before this cycle's step; the cycle still moves the joints when the target
  // is reached.
  const bool reached = posePairDistance(state.toolPose, target) < kReachedDistance;
  const Twist velocity = calcCartVel(state.toolPose, target, scale);
  state.jacobianBase = jacobianOf<DoF>(model.jacobian(state.jointCmd, SegmentFrame::flange));
  // The Jacobian and flangePose must belong to the same joint values, which is why flangePose is
  // renewed as soon as apply() has changed jointCmd.
  state.jacobianFlange = bJf2fJf<DoF>(state.jacobianBase, state.flangePose);
  const Eigen::Matrix<double, DoF, 1> jointVelocity =
      jacobInverse<DoF>(state.jacobianFlange) * (state.fTVe * velocity);

  std::array<double, DoF> request;
  Eigen::Map<Eigen::Matrix<double, DoF, 1>>(request.data()) = jointVelocity;
  std::array<double, DoF> nextVelocity;
  state.applyVel.apply(request, state.jointCmd, nextVelocity);
  state.flangePose = poseOf(model.getCartPose(state.jointCmd, SegmentFrame::flange));

  // ApplyVel divided the granted joint change by the same kCycleTime, so this product gives that
  // change back.
  const Eigen::Matrix<double, DoF, 1> step =
      Eigen::Map<const Eigen::Matrix<double, DoF, 1>>(nextVelocity.data()) * kCycleTime;
  // Uses the granted step, not the requested one, so whatever the limits held back stays in the
  // next cycle's error. The Jacobian is the one from before the step, which makes this a
  // first-order update.
  state.toolPose = calcCartUpdate(state.toolPose, state.eTVf * (state.jacobianFlange * step));
  return reached;
}

template Jacobian<5> jacobianOf<5>(const std::array<double, 30>&);
template Jacobian<6> jacobianOf<6>(const std::array<double, 36>&);
template Jacobian<7> jacobianOf<7>(const std::array<double, 42>&);
template Jacobian<5> bJf2fJf<5>(const Jacobian<5>&, const Pose&);
template Jacobian<6> bJf2fJf<6>(const Jacobian<6>&, const Pose&);
template Jacobian<7> bJf2fJf<7>(const Jacobian<7>&, const Pose&);
template JacobianInverse<5> jacobInverse<5>(const Jacobian<5>&);
template JacobianInverse<6> jacobInverse<6>(const Jacobian<6>&);
template JacobianInverse<7> jacobInverse<7>(const Jacobian<7>&);
template void setEndEffector<5>(FollowState<5>&, const Pose&);
template void setEndEffector<6>(FollowState<6>&, const Pose&);
template void setEndEffector<7>(FollowState<7>&, const Pose&);
template void startFollowing<5>(pavlinModel<5>&, FollowState<5>&, const std::array<double, 5>&);
template void startFollowing<6>(pavlinModel<6>&, FollowState<6>&, const std::array<double, 6>&);
template void startFollowing<7>(pavlinModel<7>&, FollowState<7>&, const std::array<double, 7>&);
template bool followCycle<5>(pavlinModel<5>&, FollowState<5>&, const Pose&, double);
template bool followCycle<6>(pavlinModel<6>&, FollowState<6>&, const Pose&, double);
template bool followCycle<7>(pavlinModel<7>&, FollowState<7>&, const Pose&, double);

}  // namespace tarvo::internal::follow
