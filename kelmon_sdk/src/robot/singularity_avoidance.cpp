// Singularity avoidance of the six-axis arms: the axis-4 lock, the wrist method and, on the
// industrial arm, the joint-space method.
#include <cmath>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

// Switches singularity avoidance on or off and reads its state, with one service topic per method.
// The public functions of both arm classes forward to setAvoid and getAvoid and differ only in a
// flag telling whether the joint-space method is supported. Both helpers first turn the method
// into a topic, and a null topic ends the call with argumentInvalid before anything is sent.
// setAvoid then checks the threshold, sends a command and takes its result from the reply, while
// getAvoid queries the same topic for the switch state.
constexpr double kPi = 3.141592653589793;

// The topic of a method on an arm class; null when the class does not support it.
const char* avoidTopic(AvoidSingularityMethod method, bool jointWaySupported) {
  switch (method) {
    case AvoidSingularityMethod::lockAxis4:
      return "move.avoid_singularity";
    case AvoidSingularityMethod::wrist:
      return "move.avoid_sing_wrist";
    case AvoidSingularityMethod::jointWay:
      return jointWaySupported ? "move.avoid_sing_joint_way" : nullptr;
  }
  // Reached when the value matches no enumerator, such as an integer cast to the enum. It is then
  // treated like an unsupported method.
  return nullptr;
}

Json::Value avoidParams(AvoidSingularityMethod method, bool enable, double threshold) {
  // The axis-4 lock takes a bare boolean as its payload, while the other two methods take an
  // object with a switch and a threshold.
  if (method == AvoidSingularityMethod::lockAxis4) return Json::Value(enable);
  // With a threshold of pi/6, about 0.5236, the wrist method sends 180 * 0.5236 / pi = 30, and the
  // joint-space method sends 0.5236 unchanged.
  Json::Value params;
  params["enable"] = enable;
  // The wrist method's threshold goes in degrees, the joint-space one as given.
  params["threshold"] =
      method == AvoidSingularityMethod::wrist ? 180.0 * threshold / kPi : threshold;
  return params;
}

void setAvoid(BaseRobot::Impl& core, bool jointWaySupported, AvoidSingularityMethod method,
              bool enable, double threshold, std::error_code& ec) {
  internal::traceLine(spdlog::level::debug, "uid: {} | setAvoidSingularity {}, {}, {}",
                      internal::GlobalLogger::uid, method, enable, threshold);
  ec.clear();
  const char* topic = avoidTopic(method, jointWaySupported);
  if (topic == nullptr) {
    ec = internal::ApiErrorCode::argumentInvalid;
    internal::traceLine(core.logger(), spdlog::level::err,
                        "uid: {} | setAvoidSingularity unsupported method {} ({})",
                        internal::GlobalLogger::uid, method, ec.value());
    return;
  }
  // The axis-4 lock ignores the threshold.
  if (method != AvoidSingularityMethod::lockAxis4 && !std::isfinite(threshold)) {
    // NaN and infinity have no form in standard JSON. They are refused even when the method is
    // being switched off, and the call still writes its end line below.
    ec = internal::ApiErrorCode::argumentInvalid;
  } else {
    Json::Value reply;
    core.service_->command(topic, avoidParams(method, enable, threshold), reply, ec,
                           internal::LinkTimeouts::current().request);
    // A link error takes precedence: the reply is read only when the command itself went through,
    // and the code found in it becomes the result.
    if (!ec) ec = internal::make_error_code(internal::readAvoidSwitchReply(reply));
  }
  internal::traceLine(core.logger(), spdlog::level::info,
                      "uid: {} | setAvoidSingularity end, method: {}, enable: {}, threshold: {} "
                      "({})",
                      internal::GlobalLogger::uid, method, enable, threshold, ec.value());
}

bool getAvoid(BaseRobot::Impl& core, bool jointWaySupported, AvoidSingularityMethod method,
              std::error_code& ec) {
  ec.clear();
  const char* topic = avoidTopic(method, jointWaySupported);
  if (topic == nullptr) {
    ec = internal::ApiErrorCode::argumentInvalid;
    return false;
  }
  Json::Value reply;
  core.service_->get(topic, Json::Value(), reply, ec);
  if (ec) return false;
  // False is returned both for a method that is off and after an error, so the caller must look at
  // the error code to tell them apart.
  bool on = false;
  ec = internal::make_error_code(internal::readAvoidState(reply, on));
  return on;
}

}  // namespace

void pavlinRobot::setAvoidSingularity(AvoidSingularityMethod method, bool enable,
                                      double threshold, std::error_code& ec) noexcept {
  // The false flag makes jointWay end in argumentInvalid on this arm, for reading as well as for
  // setting.
  setAvoid(*impl_, false, method, enable, threshold, ec);
}

bool pavlinRobot::getAvoidSingularity(AvoidSingularityMethod method,
                                      std::error_code& ec) noexcept {
  return getAvoid(*impl_, false, method, ec);
}

void StandardRobot::setAvoidSingularity(AvoidSingularityMethod method, bool enable,
                                        double threshold, std::error_code& ec) noexcept {
  setAvoid(*impl_, true, method, enable, threshold, ec);
}

bool StandardRobot::getAvoidSingularity(AvoidSingularityMethod method,
                                        std::error_code& ec) noexcept {
  return getAvoid(*impl_, true, method, ec);
}

}  // namespace tarvo
