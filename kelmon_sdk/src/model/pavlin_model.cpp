// pavlinModel: construction from the controller's arm description, and the local operations
// on fixed-size arrays.
#include <string>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "model/base_model_impl.h"
#include "model/pavlin_model_impld.h"
#include "model/robot_type.h"

namespace tarvo {
namespace {

// Marked noreturn because the constructor goes on after the call as if the check had passed.
[[noreturn]] void throwLoadError(const std::error_code& ec) {
  throw ExecutionException(std::string(internal::getExceptionStr(internal::kLoadModelErrorText)) +
                           ec.message());
}

}  // namespace

// The order matters: load the description, check its joint count, resolve the type, correct the
// parameters, then build. Any failure throws an ExecutionException before impld_ is created, so a
// constructed model has its local part.
template <std::uint16_t DoF>
pavlinModel<DoF>::pavlinModel(std::shared_ptr<KService> service, const Info& info)
    : Model_T<DoF>(std::move(service)) {
  internal::ArmDescription description;
  std::error_code ec;
  this->impl_->loadModel(description, ec);
  if (ec) throwLoadError(ec);
  // DoF is the length of the arrays that later reach LocalModel as bare pointers and also the axis
  // count it is built with, so a controller with another joint count is refused here.
  if (description.jointNum != DoF) {
    throwLoadError(internal::make_error_code(internal::ApiErrorCode::axisMismatch));
  }
  const std::optional<pavlinType> type = internal::pavlinTypeOf(info.type);
  // The empty check comes first because the type may only be dereferenced when it has a value. A
  // known name can still fail: "pavlin3" with a DoF of 7 is refused, as that type needs six axes.
  if (!type || !internal::fitsAxisCount(*type, DoF)) {
    throw ExecutionException(
        std::string(internal::getExceptionStr(internal::kUnsupportedTypeText)) + info.type);
  }
  // Must precede the construction below, which hands nf to the robot model.
  internal::correctNoFrictionParameters(*type, description.nf);
  impld_ = std::make_unique<Impld>(*type, DoF, description);
}

// Defaulted in this file because Impld is a complete type here, while users of the public header
// see only its declaration.
template <std::uint16_t DoF>
pavlinModel<DoF>::~pavlinModel() = default;

// Replaces the stored load as a whole and checks no value.
template <std::uint16_t DoF>
void pavlinModel<DoF>::setLoad(double mass, const std::array<double, 3>& centreOfMass,
                               const std::array<double, 3>& inertia) {
  impld_->load = Load(mass, centreOfMass, inertia);
}

// Replaces both matrices together, so a caller who wants to change only the offset has to pass the
// current tool again. The matrices are row-major and are not checked for being valid transforms.
template <std::uint16_t DoF>
void pavlinModel<DoF>::setTcpCoor(const std::array<double, 16>& tool,
                                  const std::array<double, 16>& offset) {
  impld_->tcp = tool;
  impld_->tcpOffset = offset;
}

template <std::uint16_t DoF>
std::array<double, 16> pavlinModel<DoF>::getCartPose(const std::array<double, DoF>& joints,
                                                     SegmentFrame frame) {
  std::array<double, 16> pose{};
  impld_->cartPose(joints.data(), frame, pose.data());
  return pose;
}

template <std::uint16_t DoF>
std::array<double, 6> pavlinModel<DoF>::getCartVel(const std::array<double, DoF>& joints,
                                                   const std::array<double, DoF>& velocities,
                                                   SegmentFrame frame) {
  std::array<double, 6> velocity{};
  impld_->cartVel(joints.data(), velocities.data(), frame, velocity.data());
  return velocity;
}

template <std::uint16_t DoF>
std::array<double, 6> pavlinModel<DoF>::getCartAcc(const std::array<double, DoF>& joints,
                                                   const std::array<double, DoF>& velocities,
                                                   const std::array<double, DoF>& accelerations,
                                                   SegmentFrame frame) {
  std::array<double, 6> acceleration{};
  impld_->cartAcc(joints.data(), velocities.data(), accelerations.data(), frame,
                  acceleration.data());
  return acceleration;
}

// Returns the int of jointPos unchanged. The joint values go through `out` because the return
// value is already taken.
template <std::uint16_t DoF>
int pavlinModel<DoF>::getJointPos(const std::array<double, 16>& pose, double armAngle,
                                  const std::array<double, DoF>& seed,
                                  std::array<double, DoF>& out) {
  return impld_->jointPos(pose, armAngle, seed.data(), out.data());
}

// The Cartesian vector comes first here, whereas getCartVel takes the joints first. With a DoF of
// 6 both arguments have the same type, so swapping them still compiles.
template <std::uint16_t DoF>
std::array<double, DoF> pavlinModel<DoF>::getJointVel(const std::array<double, 6>& velocity,
                                                      const std::array<double, DoF>& joints) {
  std::array<double, DoF> velocities{};
  impld_->jointVel(velocity, joints.data(), velocities.data());
  return velocities;
}

// As in getJointVel, a DoF of 6 makes the three arguments the same type, and only their order
// tells them apart.
template <std::uint16_t DoF>
std::array<double, DoF> pavlinModel<DoF>::getJointAcc(const std::array<double, 6>& acceleration,
                                                      const std::array<double, DoF>& joints,
                                                      const std::array<double, DoF>& velocities) {
  std::array<double, DoF> accelerations{};
  impld_->jointAcc(acceleration, joints.data(), velocities.data(), accelerations.data());
  return accelerations;
}

// Uses the tool and offset last given to setTcpCoor, or identity matrices if there were none.
template <std::uint16_t DoF>
std::array<double, 6 * DoF> pavlinModel<DoF>::jacobian(const std::array<double, DoF>& joints,
                                                       SegmentFrame frame) {
  return jacobian(joints, impld_->tcp, impld_->tcpOffset, frame);
}

// Works with the tool and offset passed in and leaves the stored ones alone. The result is
// row-major, so row r, column c is at r * DoF + c: for seven axes, row 2, column 3 is element 17.
template <std::uint16_t DoF>
std::array<double, 6 * DoF> pavlinModel<DoF>::jacobian(const std::array<double, DoF>& joints,
                                                       const std::array<double, 16>& tool,
                                                       const std::array<double, 16>& offset,
                                                       SegmentFrame frame) {
  std::array<double, 6 * DoF> matrix{};
  impld_->jacobian(joints.data(), tool, offset, frame, matrix.data());
  return matrix;
}

// The four results are written to the caller's arrays. They share one type, so the compiler does
// not notice if full, inertial, coriolis and gravity are mixed up; the order must match that of
// torqueNoFriction.
template <std::uint16_t DoF>
void pavlinModel<DoF>::getTorqueNoFriction(const std::array<double, DoF>& joints,
                                           const std::array<double, DoF>& velocities,
                                           const std::array<double, DoF>& accelerations,
                                           std::array<double, DoF>& full,
                                           std::array<double, DoF>& inertial,
                                           std::array<double, DoF>& coriolis,
                                           std::array<double, DoF>& gravity) {
  impld_->torqueNoFriction(joints.data(), velocities.data(), accelerations.data(), full.data(),
                           inertial.data(), coriolis.data(), gravity.data());
}

// The member definitions are in this source file, so only the sizes listed here can be linked.
// Five axes suit only the types fitsAxisCount handles by default, seven only the two arm-angle
// types.
template class pavlinModel<5>;
template class pavlinModel<6>;
template class pavlinModel<7>;

}  // namespace tarvo
