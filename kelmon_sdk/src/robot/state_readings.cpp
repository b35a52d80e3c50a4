// Joint and Cartesian state readings.
#include "kelmon_sdk/error_code.h"
#include "robot/reply_readers.h"
#include "robot/robot_t_instances.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {
namespace {

// Reads poses, joint positions, velocities and torques, each with one service request whose reply
// goes to a reader that checks its shape. The pose functions share this topic choice, where every
// type but flange_in_base gets the plain posture topic. BaseRobot returns joint values in a vector
// sized by the reply, while Robot_T returns an array of exactly DoF entries. Errors arrive only
// through the code, so callers must test it before using the values.
std::string postureTopic(CoordinateType type) {
  return type == CoordinateType::flange_in_base ? "sys.posture.flan_in_base" : "sys.posture";
}

// Every number of the reply of `topic`; empty after a failure (257 for a malformed reply).
std::vector<double> readJointList(KService& service, const char* topic, std::error_code& ec) {
  Json::Value reply;
  service.get(topic, reply, ec);
  if (ec) return {};
  // The optional keeps a malformed reply, which holds no value, apart from a list that was read.
  std::optional<std::vector<double>> values = internal::readNumberList(reply);
  if (!values) {
    ec = internal::ApiErrorCode::responseUnresolved;
    return {};
  }
  // Returning the element of an optional would copy the vector; the move hands over its buffer.
  return std::move(*values);
}

// The first DoF numbers of the reply of `topic`; zeros after a failure (261 for a reply that
// is no array of DoF numbers).
template <std::size_t DoF>
std::array<double, DoF> readJointArray(KService& service, const char* topic,
                                       std::error_code& ec) {
  // The braces set every entry to zero. Without them the early return after a link error would
  // hand back indeterminate numbers.
  std::array<double, DoF> values{};
  Json::Value reply;
  service.get(topic, reply, ec);
  if (ec) return values;
  // On a 7-axis arm, a reply of six numbers cannot fill the array and gives axisMismatch.
  if (!internal::readNumbers(reply, values.data(), DoF)) {
    ec = internal::ApiErrorCode::axisMismatch;
  }
  return values;
}

}  // namespace

std::array<double, 6> BaseRobot::posture(CoordinateType type, std::error_code& ec) noexcept {
  std::array<double, 6> values{};
  Json::Value reply;
  impl_->service_->get(postureTopic(type), reply, ec);
  if (ec) return values;
  if (!internal::readFrameArray(reply, values)) ec = internal::ApiErrorCode::responseUnresolved;
  return values;
}

CartesianPosition BaseRobot::cartPosture(CoordinateType type, std::error_code& ec) noexcept {
  Json::Value reply;
  impl_->service_->get(postureTopic(type), reply, ec);
  // After a link error there is no reply to parse, so a default position is returned.
  if (ec) return CartesianPosition();
  CartesianPosition position;
  if (!internal::readCartesianPosition(reply, position)) {
    ec = internal::ApiErrorCode::responseUnresolved;
  }
  return position;
}

std::vector<double> BaseRobot::jointPos(std::error_code& ec) noexcept {
  // No axis count is checked on this path: the vector's length follows the reply, so callers
  // should use its size.
  return readJointList(*impl_->service_, "sys.rt.jnt_pos", ec);
}

std::vector<double> BaseRobot::jointVel(std::error_code& ec) noexcept {
  return readJointList(*impl_->service_, "sys.rt.jnt_vel", ec);
}

template <WorkType Type, unsigned short DoF>
std::array<double, DoF> Robot_T<Type, DoF>::jointPos(std::error_code& ec) noexcept {
  return readJointArray<DoF>(*this->impl_->service_, "sys.rt.jnt_pos", ec);
}

template <WorkType Type, unsigned short DoF>
std::array<double, DoF> Robot_T<Type, DoF>::jointVel(std::error_code& ec) noexcept {
  return readJointArray<DoF>(*this->impl_->service_, "sys.rt.jnt_vel", ec);
}

template <WorkType Type, unsigned short DoF>
std::array<double, DoF> Robot_T<Type, DoF>::jointTorque(std::error_code& ec) noexcept {
  return readJointArray<DoF>(*this->impl_->service_, "sys.rt.jnt_trq", ec);
}

#define TARVO_INSTANTIATE_READINGS(Type, DoF)                                              \
  template std::array<double, DoF> Robot_T<Type, DoF>::jointPos(std::error_code&) noexcept;    \
  template std::array<double, DoF> Robot_T<Type, DoF>::jointVel(std::error_code&) noexcept;    \
  template std::array<double, DoF> Robot_T<Type, DoF>::jointTorque(std::error_code&) noexcept;
// Expands to 18 explicit instantiations, three members for each of six arms. The templates are
// defined only in this source, so others link against these.
TARVO_FOR_EACH_ROBOT_T(TARVO_INSTANTIATE_READINGS)
#undef TARVO_INSTANTIATE_READINGS

}  // namespace tarvo
