// ForceControl_T: the joint-space settings and monitor limits, and the measured torques.
#include "force_control/fc_replies.h"
#include "force_control/force_control_impl.h"
#include "kelmon_sdk/error_code.h"

namespace tarvo {
namespace {

// The end-torque key of a frame; none for the frames the controller does not report in.
const char* endTorqueKey(FrameType frame) {
  // A frame missing from these cases falls to the default, so supporting a new one means adding
  // its key here; getEndTorque needs no change.
  switch (frame) {
    case FrameType::world:
      return "eci.fc.end_torque.ref_world";
    case FrameType::flange:
      return "eci.fc.end_torque.ref_flange";
    case FrameType::tool:
      return "eci.fc.end_torque.ref_tcp";
    default:
      return nullptr;
  }
}

}  // namespace

template <std::uint16_t DoF>
ForceControl_T<DoF>::~ForceControl_T() = default;

// Being noexcept, this method and the setters below report failure through `ec`; an exception that
// escaped one of them would end the program.
template <std::uint16_t DoF>
void ForceControl_T<DoF>::getEndTorque(FrameType frame, std::array<double, DoF>& jointTorque,
                                       std::array<double, DoF>& externalTorque,
                                       std::array<double, 3>& cartTorque,
                                       std::array<double, 3>& cartForce,
                                       std::error_code& ec) noexcept {
  // The key is resolved before anything is sent, so an unsupported frame costs no request and
  // leaves the four output arrays as the caller passed them.
  const char* key = endTorqueKey(frame);
  if (key == nullptr) {
    ec = internal::make_error_code(internal::ApiErrorCode::argumentInvalid);
    return;
  }
  Json::Value reply;
  impl_->service->get(key, reply, ec);
  // A transport error returns here, before the assignment below could replace its code with the
  // reader's verdict on a reply that never came.
  if (ec) return;
  // The joint arrays go in as bare pointers, so DoF has to travel with them as their length; the
  // Cartesian arrays carry their size of three in their type.
  ec = internal::readEndTorque(reply, jointTorque.data(), externalTorque.data(), DoF, cartTorque,
                               cartForce);
}

template <std::uint16_t DoF>
void ForceControl_T<DoF>::setJointStiffness(const std::array<double, DoF>& stiffness,
                                            std::error_code& ec) noexcept {
  impl_->sendSetting("setJointStiffness", "joint_stiff", stiffness, ec);
}

template <std::uint16_t DoF>
void ForceControl_T<DoF>::setJointDesiredTorque(const std::array<double, DoF>& torque,
                                                std::error_code& ec) noexcept {
  impl_->sendSetting("setJointDesiredTorque", "joint_trq", torque, ec);
}

template <std::uint16_t DoF>
void ForceControl_T<DoF>::setJointMaxVel(const std::array<double, DoF>& velocity,
                                         std::error_code& ec) noexcept {
  // The second string is the setting's key on the wire and the first repeats the method's name, so
  // a renamed method needs its string changed by hand.
  impl_->sendMonitorLimit("setJointMaxVel", "joint_vel_max", velocity, internal::kLargestFinite,
                          ec);
}

template <std::uint16_t DoF>
void ForceControl_T<DoF>::setJointMaxMomentum(const std::array<double, DoF>& momentum,
                                              std::error_code& ec) noexcept {
  impl_->sendMonitorLimit("setJointMaxMomentum", "joint_momentum_max", momentum,
                          internal::kLargestFinite, ec);
}

template <std::uint16_t DoF>
void ForceControl_T<DoF>::setJointMaxEnergy(const std::array<double, DoF>& energy,
                                            std::error_code& ec) noexcept {
  impl_->sendMonitorLimit("setJointMaxEnergy", "joint_energy_max", energy, internal::kLargestFinite,
                          ec);
}

template <std::uint16_t DoF>
void ForceControl_T<DoF>::setJointControlMaxVel(const std::array<double, DoF>& velocity,
                                                std::error_code& ec) noexcept {
  // The bound argument is 10.0 here, while the other three monitor setters pass kLargestFinite; a
  // shared helper would have to keep that difference.
  impl_->sendMonitorLimit("setJointControlMaxVel", "jnt_ctrl_max_vel", velocity, 10.0, ec);
}

// The member definitions live in this source file, so a joint count needs its own instantiation
// here before callers can link against it.
template class ForceControl_T<5>;
template class ForceControl_T<6>;
template class ForceControl_T<7>;

}  // namespace tarvo
