// The controller-side settings of collaborative real-time motions: stiffness, the
// controller's filters, the desired Cartesian torque, the force-control frame and the
// collision thresholds.
#include <fmt/ranges.h>
#include <json/value.h>

#include <cstddef>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "motion_control/base_motion_control_impl.h"
#include "motion_control_rt/rt_checks.h"
#include "motion_control_rt/rt_loop_impl.h"
#include "utils/global_logger.h"
#include "utils/json_convert.h"

namespace tarvo {

namespace {

// Per-axis settings go out with seven entries whatever the arm's axis count; axisPayload fills up
// the rest.
constexpr std::size_t kWireAxes = 7;
constexpr double kLargestFrequency = 1000.0;

// Per-axis upper bounds, by axis count.
template <unsigned short DoF>
struct AxisBounds;

// The primary template has no definition, so an axis count without a specialisation fails to
// compile and cannot run without bounds. Entry i bounds axis i, so a new specialisation needs both
// arrays in axis order.
template <>
struct AxisBounds<5> {
  static constexpr std::array<double, 5> stiffness = {3000, 3000, 3000, 300, 300};
  static constexpr std::array<double, 5> collision = {75, 75, 45, 30, 20};
};

template <>
struct AxisBounds<6> {
  static constexpr std::array<double, 6> stiffness = {3000, 3000, 3000, 300, 300, 300};
  static constexpr std::array<double, 6> collision = {75, 75, 45, 30, 30, 20};
};

template <>
struct AxisBounds<7> {
  static constexpr std::array<double, 7> stiffness = {3000, 3000, 3000, 3000, 300, 300, 300};
  static constexpr std::array<double, 7> collision = {75, 75, 60, 45, 30, 30, 20};
};

constexpr std::array<double, 6> kCartesianStiffnessMax = {3000, 3000, 3000, 300, 300, 300};
// Applies to both signs: negated turns it into the lower limit, so the first component may run
// from -60 to 60.
constexpr std::array<double, 6> kDesiredTorqueBound = {60, 60, 60, 30, 30, 30};

// Every value within [lower_i, upper_i]; NaN fails.
template <std::size_t N>
bool within(const std::array<double, N>& values, const std::array<double, N>& lower,
            const std::array<double, N>& upper) {
  for (std::size_t i = 0; i < N; ++i) {
    // Written as a negated conjunction because comparisons with NaN are false; testing for "below
    // lower or above upper" would let NaN through. Both limits are inclusive.
    if (!(values[i] >= lower[i] && values[i] <= upper[i])) return false;
  }
  return true;
}

template <std::size_t N>
std::array<double, N> negated(const std::array<double, N>& values) {
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = -values[i];
  return out;
}

// Zero is refused, while the upper bound of 1000 is accepted.
bool isFrequency(double frequency) {
  return frequency > 0.0 && frequency <= kLargestFrequency;  // NaN fails
}

template <std::size_t N>
Json::Value settingNumbers(const std::array<double, N>& values) {
  return internal::doublesToJson(values.data(), N);
}

// The per-axis payload: the values, then null up to seven entries.
template <std::size_t N>
Json::Value axisPayload(const std::array<double, N>& values) {
  // For five axes, the values 1, 2, 3, 4, 5 become [1, 2, 3, 4, 5, null, null].
  return internal::doublesToJson(values.data(), N, kWireAxes);
}

std::error_code exceedLimit() {
  return internal::make_error_code(internal::ApiErrorCode::parameterExceedLimit);
}

// Sends one "set" on the real-time connection without letting anything escape.
void sendSetting(KService& rtService, const std::string& key, const Json::Value& value,
                 std::error_code& ec) noexcept {
  // An exception leaving a noexcept function would end the program, so it becomes generalFailure
  // and the setters read the outcome from ec alone.
  try {
    rtService.set(key, value, ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
}

}  // namespace

template <unsigned short DoF>
RtMotionControlCobot<DoF>::~RtMotionControlCobot() = default;

// Checks all values before sending, so a single one out of range means that nothing goes to the
// controller. The other setters here follow the same order of check, send and log.
template <unsigned short DoF>
void RtMotionControlCobot<DoF>::setJointImpedance(const std::array<double, DoF>& stiffness,
                                                  std::error_code& ec) noexcept {
  const auto& logger = this->impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  // The value-initialised array is a lower bound of zero for each axis. On a six-axis arm 3000 for
  // axis 1 passes, while 301 for axis 4 or a negative value is refused.
  if (!within(stiffness, std::array<double, DoF>{}, AxisBounds<DoF>::stiffness)) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | setJointImpedance {} exceed limit",
                        uid, stiffness);
    ec = exceedLimit();
    return;
  }
  sendSetting(*this->impld_->rtService_, "joint_impedance", axisPayload(stiffness), ec);
  // Logged after the send whatever its outcome; the number in brackets is the error value, 0 on
  // success.
  internal::traceLine(logger, spdlog::level::info, "uid: {} | setJointImpedance {} ({})", uid,
                      stiffness, ec.value());
}

// Takes six Cartesian components whatever DoF is, so the payload goes out without the null padding
// of the per-axis settings.
template <unsigned short DoF>
void RtMotionControlCobot<DoF>::setCartesianImpedance(const std::array<double, 6>& stiffness,
                                                      std::error_code& ec) noexcept {
  const auto& logger = this->impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  // The first three components may reach 3000, the last three only 300.
  if (!within(stiffness, std::array<double, 6>{}, kCartesianStiffnessMax)) {
    internal::traceLine(logger, spdlog::level::err,
                        "uid: {} | setCartesianImpedance {} exceed limit", uid, stiffness);
    ec = exceedLimit();
    return;
  }
  sendSetting(*this->impld_->rtService_, "cartesian_impedance", settingNumbers(stiffness), ec);
  internal::traceLine(logger, spdlog::level::info, "uid: {} | setCartesianImpedance {} ({})", uid,
                      stiffness, ec.value());
}

// The three frequencies travel in one message, so one bad value keeps the other two from being
// sent as well.
template <unsigned short DoF>
void RtMotionControlCobot<DoF>::setFilterFrequency(double jointFrequency, double cartesianFrequency,
                                                   double torqueFrequency,
                                                   std::error_code& ec) noexcept {
  const auto& logger = this->impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  if (!isFrequency(jointFrequency) || !isFrequency(cartesianFrequency) ||
      !isFrequency(torqueFrequency)) {
    internal::traceLine(logger, spdlog::level::err,
                        "uid: {} | setFilterFrequency {} {} {} exceed limit", uid, jointFrequency,
                        cartesianFrequency, torqueFrequency);
    ec = exceedLimit();
    return;
  }
  // The message carries no names, so only the position tells the frequencies apart: joint,
  // Cartesian, torque. Changing the order here would change their meaning to the receiver.
  const std::array<double, 3> frequencies = {jointFrequency, cartesianFrequency, torqueFrequency};
  sendSetting(*this->impld_->rtService_, "filter", settingNumbers(frequencies), ec);
  internal::traceLine(logger, spdlog::level::info, "uid: {} | setFilterFrequency {} {} {} ({})",
                      uid, jointFrequency, cartesianFrequency, torqueFrequency, ec.value());
}

template <unsigned short DoF>
void RtMotionControlCobot<DoF>::setCartesianImpedanceDesiredTorque(
    const std::array<double, 6>& torque, std::error_code& ec) noexcept {
  const auto& logger = this->impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  // {-60, 0, 0, 0, 0, 30} passes, while {0, 0, 0, -31, 0, 0} is refused because the fourth
  // component ends at -30.
  if (!within(torque, negated(kDesiredTorqueBound), kDesiredTorqueBound)) {
    internal::traceLine(logger, spdlog::level::err,
                        "uid: {} | setCartesianImpedanceDesiredTorque {} exceed limit", uid,
                        torque);
    ec = exceedLimit();
    return;
  }
  sendSetting(*this->impld_->rtService_, "cartesian_impedance_desired_torque",
              settingNumbers(torque), ec);
  internal::traceLine(logger, spdlog::level::info,
                      "uid: {} | setCartesianImpedanceDesiredTorque {} ({})", uid, torque,
                      ec.value());
}

// Sends a bare number under a key of its own, apart from the torque frequency that
// setFilterFrequency puts into "filter"; the accepted range is the same.
template <unsigned short DoF>
void RtMotionControlCobot<DoF>::setTorqueFilterCutOffFrequency(double frequency,
                                                               std::error_code& ec) noexcept {
  const auto& logger = this->impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  if (!isFrequency(frequency)) {
    internal::traceLine(logger, spdlog::level::err,
                        "uid: {} | setTorqueFilterCutOffFrequency {} exceed limit", uid, frequency);
    ec = exceedLimit();
    return;
  }
  sendSetting(*this->impld_->rtService_, "torque_filter_cutoff_frequency", Json::Value(frequency),
              ec);
  internal::traceLine(logger, spdlog::level::info,
                      "uid: {} | setTorqueFilterCutOffFrequency {} ({})", uid, frequency,
                      ec.value());
}

// The matrix is tested before the type, so an invalid frame with an unsupported type reports
// invalidTransformation.
template <unsigned short DoF>
void RtMotionControlCobot<DoF>::setFcCoor(const std::array<double, 16>& frame, FrameType type,
                                          std::error_code& ec) noexcept {
  const auto& logger = this->impl_->service->logger();
  const auto& uid = internal::GlobalLogger::uid;
  if (internal::checkMatrix(frame) != 0) {
    internal::traceLine(logger, spdlog::level::err, "uid: {} | setFcCoor invalid frame {}", uid,
                        frame);
    ec = internal::make_error_code(internal::ApiErrorCode::invalidTransformation);
    return;
  }
  // The numbers sent are spelled out and not cast from the enum, so reordering FrameType cannot
  // change them: world is 0, tool 2 and path 3.
  int wireType = 0;
  switch (type) {
    case FrameType::world:
      wireType = 0;
      break;
    case FrameType::tool:
      wireType = 2;
      break;
    case FrameType::path:
      wireType = 3;
      break;
    default:
      // Other frame types have no number to send, so the call ends before anything goes out.
      ec = internal::make_error_code(internal::ApiErrorCode::argumentInvalid);
      return;
  }
  // Filling the JSON object allocates memory and may throw, which must not leave this noexcept
  // method. What the send itself throws is caught in sendSetting.
  try {
    Json::Value value;
    value["type"] = wireType;
    value["coor"] = settingNumbers(frame);
    sendSetting(*this->impld_->rtService_, "fc_coor", value, ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
  internal::traceLine(logger, spdlog::level::info, "uid: {} | setFcCoor {} {} ({})", uid, frame,
                      type, ec.value());
}

template <unsigned short DoF>
void RtMotionControlCobot<DoF>::setCollisionBehaviour(const std::array<double, DoF>& thresholds,
                                                      std::error_code& ec) noexcept {
  // The bound for the same axis depends on the arm: axis 3 may reach 60 with seven axes but only
  // 45 with five or six. Zero is accepted.
  if (!within(thresholds, std::array<double, DoF>{}, AxisBounds<DoF>::collision)) {
    ec = exceedLimit();
    return;
  }
  sendSetting(*this->impld_->rtService_, "collision_behaviour", axisPayload(thresholds), ec);
  internal::traceLine(this->impl_->service->logger(), spdlog::level::info,
                      "uid: {} | setCollisionBehaviour {} ({})", internal::GlobalLogger::uid,
                      thresholds, ec.value());
}

// The member templates are defined in this source file, so the supported axis counts have to be
// instantiated here. A further count also needs its AxisBounds specialisation.
template class RtMotionControlCobot<5>;
template class RtMotionControlCobot<6>;
template class RtMotionControlCobot<7>;

}  // namespace tarvo
