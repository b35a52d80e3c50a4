// The real-time controller factory of the arm classes, and the real-time link settings.
#include <json/value.h>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "robot/rt_controller_holder.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"
#include "utils/version.h"

namespace tarvo {

namespace {

// Hands out the arms' real-time controllers and writes link settings through the robot's service.
// getRtMotionController passes the robot's core to a holder, which throws outside real-time
// command mode and otherwise creates the controller once and returns a weak reference to it. Both
// setRtNetworkTolerance functions run the same check and then the same send. The check refuses a
// change in real-time command mode, so the tolerance has to be set before that mode is entered and
// the controller requested after.
constexpr unsigned int kLargestTolerance = 100;

// The two checks of a tolerance: 258 above 100, 262 in real-time command mode, each with its
// error line. True when the tolerance may be sent.
bool toleranceAllowed(BaseRobot::Impl& core, unsigned int percent, std::error_code& ec) {
  const auto& uid = internal::GlobalLogger::uid;
  // The value is unsigned, so only the upper end needs a test: 0 and 100 pass, 101 is refused.
  // This runs before the mode check, so 101 in real-time command mode gives the limit error.
  if (percent > kLargestTolerance) {
    ec = internal::make_error_code(internal::ApiErrorCode::parameterExceedLimit);
    internal::traceLine(core.logger(), spdlog::level::err,
                        "uid: {} | setRtNetworkTolerance {} over-range ({})", uid, percent,
                        ec.value());
    return false;
  }
  if (core.motionControlMode_ == MotionControlMode::RtCommand) {
    ec = internal::make_error_code(internal::ApiErrorCode::motionControlModeError);
    internal::traceLine(core.logger(), spdlog::level::err,
                        "uid: {} | setRtNetworkTolerance control mode error {} ({})", uid,
                        core.motionControlMode_.load(), ec.value());
    return false;
  }
  return true;
}

void sendTolerance(BaseRobot::Impl& core, unsigned int percent, std::error_code& ec) {
  // Both callers are noexcept, so an exception that got past this point would end the program. It
  // becomes generalFailure instead.
  try {
    core.service_->set("eci.loss_rate", Json::Value(Json::UInt(percent)), ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
}

}  // namespace

template <unsigned short DoF>
std::weak_ptr<RtMotionControlCobot<DoF>> Cobot<DoF>::getRtMotionController() {
  // The holder keeps the owning pointer. The caller must lock the weak one before each use and be
  // ready for it to be empty.
  return impld_->get(*this->impl_);
}

template std::weak_ptr<RtMotionControlCobot<5>> Cobot<5>::getRtMotionController();
template std::weak_ptr<RtMotionControlCobot<6>> Cobot<6>::getRtMotionController();
template std::weak_ptr<RtMotionControlCobot<7>> Cobot<7>::getRtMotionController();

std::weak_ptr<RtMotionControlIndustrial<6>> StandardRobot::getRtMotionController() {
  return impld_->get(*impl_);
}

void BaseCobot::setRtNetworkTolerance(unsigned int percent, std::error_code& ec) noexcept {
  const auto& uid = internal::GlobalLogger::uid;
  internal::traceLine(spdlog::level::debug, "uid: {} | setRtNetworkTolerance {}", uid, percent);
  // toleranceAllowed leaves the code untouched when it passes, so an error from an earlier call
  // has to be cleared here.
  ec.clear();
  if (!toleranceAllowed(*impl_, percent, ec)) return;
  sendTolerance(*impl_, percent, ec);
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | setRtNetworkTolerance end, percent: {}% ({})", uid, percent,
                      ec.value());
}

void StandardRobot::setRtNetworkTolerance(unsigned int percent, std::error_code& ec) noexcept {
  ec.clear();
  if (!toleranceAllowed(*impl_, percent, ec)) return;
  sendTolerance(*impl_, percent, ec);
}

void BaseCobot::useZfkClient(bool use, std::error_code& ec) noexcept {
  const auto& uid = internal::GlobalLogger::uid;
  internal::traceLine(spdlog::level::debug, "uid: {} | useZfkClient {}", uid, use);
  // The try also covers building the JSON value and the version string, since both allocate and
  // may throw.
  try {
    Json::Value config;
    config["protocol_version"] =
        use ? std::string() : "sdk" + internal::version::current().asShortStr();
    impl_->service_->set("eci.zfk.cfg", config, ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | useZfkClient end, use: {} ({})", uid, use, ec.value());
}

}  // namespace tarvo
