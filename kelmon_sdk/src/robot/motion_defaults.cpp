// Motion defaults and online adjustment: default speed and zone, forced configuration, zone
// ignoring, the speed override, acceleration and jerk.
#include <cmath>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using DefaultSetter = void (MotionControl<MotionControlMode::NrtCommand>::*)(double,
                                                                               std::error_code&);

// Sends a motion command with `params`; the request's failure, else a non-zero integer
// answer as the code. `strict`: any other answer but 0 gives 257.
void motionCommand(BaseRobot::Impl& core, const std::string& name, const Json::Value& params,
                   bool strict, std::error_code& ec) {
  // Shared by the switches and the speed override. The reply is looked at only when the request
  // succeeded, so a transport error is never overwritten by an answer code.
  Json::Value reply;
  core.service_->command(name, params, reply, ec, internal::LinkTimeouts::current().request);
  if (ec) return;
  // An integer answer decides the outcome, and 0 converts to an ec that tests false. An answer
  // that is no code is let through unless strict is set, so a lenient caller sees success where a
  // strict one sees responseUnresolved.
  if (const std::optional<int> code = internal::readAnswerCode(reply)) {
    ec = internal::make_error_code(*code);
  } else if (strict) {
    ec = internal::ApiErrorCode::responseUnresolved;
  }
}

// setDefaultSpeed and setDefaultZone: through the queue, which divides by 1000.
void setQueueDefault(BaseRobot::Impl& core, const char* operation, const char* what,
                     DefaultSetter setter, double value, std::error_code& ec) {
  // The setter arrives as a member pointer, so both defaults share the same checks and log lines
  // and differ only in the queue method called. The operation and what texts serve the log alone.
  internal::traceLine(spdlog::level::debug, "uid: {} | {} {}", internal::GlobalLogger::uid,
                      operation, value);
  ec.clear();
  // The default is handed to the queue object, so it cannot be set before setMotionControlMode has
  // created one. The call then ends with uninitialized and the value is not kept for later.
  if (!core.nrtControl_) {
    ec = internal::ApiErrorCode::uninitialized;
    internal::traceLine(core.logger(), spdlog::level::err, "uid: {} | {} uninitialized ({})",
                        internal::GlobalLogger::uid, operation, ec.value());
    return;
  }
  // A NaN or an infinity would pass through the division by 1000 unchanged and has no JSON number,
  // so it is stopped before the queue sees it.
  if (std::isfinite(value)) {
    ((*core.nrtControl_).*setter)(value, ec);
  } else {
    ec = internal::ApiErrorCode::argumentInvalid;
  }
  internal::traceLine(core.logger(), spdlog::level::info, "uid: {} | {} end, {}: {} ({})",
                      internal::GlobalLogger::uid, operation, what, value, ec.value());
}

// setDefaultConfOpt and setAutoIgnoreZone: the boolean alone.
void sendMotionSwitch(BaseRobot::Impl& core, const char* operation, const char* what,
                      const char* name, bool on, std::error_code& ec) {
  internal::traceLine(spdlog::level::debug, "uid: {} | {} {}", internal::GlobalLogger::uid,
                      operation, on);
  // Clears a code left from an earlier call, so that the closing log line reports this call alone.
  ec.clear();
  // The parameter is the bare boolean, not an object with a named member. The false makes the
  // check lenient: an answer that is no integer code counts as success.
  motionCommand(core, name, Json::Value(on), false, ec);
  internal::traceLine(core.logger(), spdlog::level::info, "uid: {} | {} end, {}: {} ({})",
                      internal::GlobalLogger::uid, operation, what, on, ec.value());
}

}  // namespace

// Only picks the queue's setter and the log words; setQueueDefault does the checking. The speed is
// passed on in the caller's unit, since the scaling happens in the queue.
void BaseRobot::setDefaultSpeed(double speed, std::error_code& ec) noexcept {
  setQueueDefault(*impl_, "setDefaultSpeed", "speed",
                  &MotionControl<MotionControlMode::NrtCommand>::setDefaultSpeed, speed, ec);
}

void BaseRobot::setDefaultZone(double zone, std::error_code& ec) noexcept {
  setQueueDefault(*impl_, "setDefaultZone", "zone",
                  &MotionControl<MotionControlMode::NrtCommand>::setDefaultZone, zone, ec);
}

// Needs no queue object, unlike setDefaultSpeed and setDefaultZone: the switch goes straight to
// the controller, so it can be used before a motion-control mode is set.
void BaseRobot::setDefaultConfOpt(bool forced, std::error_code& ec) noexcept {
  sendMotionSwitch(*impl_, "setDefaultConfOpt", "forced", "move.default_conf", forced, ec);
}

void BaseRobot::setAutoIgnoreZone(bool enable, std::error_code& ec) noexcept {
  sendMotionSwitch(*impl_, "setAutoIgnoreZone", "ignore", "move.ignore_zone", enable, ec);
}

void BaseRobot::adjustSpeedOnline(double scale, std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | adjustSpeedOnline {}",
                      internal::GlobalLogger::uid, scale);
  ec.clear();
  // Only NaN and infinity are refused here; the range of the scale is not checked on this side.
  if (std::isfinite(scale)) {
    // The scale goes out as a bare number and unscaled: 0.5 is sent as 0.5, though the log shows
    // 50%. The check is strict, so an answer that is no integer code gives an error rather than
    // passing as success.
    motionCommand(*impl_, "move.override_rate", Json::Value(scale), true, ec);
  } else {
    ec = internal::ApiErrorCode::argumentInvalid;
  }
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | adjustSpeedOnline end, scale: {}% ({})",
                      internal::GlobalLogger::uid, scale * 100, ec.value());
}

void BaseRobot::getAcceleration(double& acc, double& jerk, std::error_code& ec) noexcept {
  Json::Value reply;
  impl_->service_->get("move.acc", Json::Value(), reply, ec);
  // On a failed request acc and jerk keep the caller's values, so they must not be used before ec
  // has been looked at.
  if (ec) return;
  ec = internal::make_error_code(internal::readAcceleration(reply, acc, jerk));
}

void BaseRobot::adjustAcceleration(double acc, double jerk, std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | adjustAcceleration {}, {}",
                      internal::GlobalLogger::uid, acc, jerk);
  ec.clear();
  // Both values go out in one request, so one bad value holds back the other as well and neither
  // setting changes.
  if (std::isfinite(acc) && std::isfinite(jerk)) {
    Json::Value params;
    params["acc"] = acc;
    params["jerk"] = jerk;
    // Uses the service's set call, so the outcome is whatever that reports in ec; motionCommand's
    // reading of answer codes plays no part here.
    impl_->service_->set("move.acc", params, ec);
  } else {
    ec = internal::ApiErrorCode::argumentInvalid;
  }
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | adjustAcceleration end, acc: {}, jerk: {} ({})",
                      internal::GlobalLogger::uid, acc, jerk, ec.value());
}

}  // namespace tarvo
