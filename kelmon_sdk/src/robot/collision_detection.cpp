// Collision detection: the controller's collision watch switched on, with a sensitivity per
// axis and a reaction, or off.
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::GlobalLogger;
using internal::traceLine;

constexpr const char* kCollisionTopic = "safety.collision_detection";

// The controller's reaction to a detected collision at `level`.
const char* behaviourOf(StopLevel level) {
  switch (level) {
    case StopLevel::stop2:
      return "pause";
    case StopLevel::suppleStop:
      return "fcimpedstop";
    default:
      return "stop1";
  }
}

// {"enable": true, "action": {"behaviour": ..., "fallback": ...}, "sensitivity": [...]}; the
// supple stop takes the fallback, at most 1, as its top-level "compliance" instead.
template <std::size_t N>
Json::Value enableParams(const std::array<double, N>& sensitivity, StopLevel level,
                         double fallback) {
  Json::Value params;
  params["enable"] = true;
  params["action"]["behaviour"] = behaviourOf(level);
  if (level == StopLevel::suppleStop) {
    params["compliance"] = std::min(fallback, 1.0);
  } else {
    params["action"]["fallback"] = fallback;
  }
  Json::Value& values = params["sensitivity"] = Json::Value(Json::arrayValue);
  for (double value : sensitivity) values.append(value);
  return params;
}

// Only finite numbers go on the wire.
template <std::size_t N>
bool finiteSettings(const std::array<double, N>& sensitivity, double fallback) {
  return std::isfinite(fallback) && std::all_of(sensitivity.begin(), sensitivity.end(),
                                                [](double value) { return std::isfinite(value); });
}

constexpr int kDuplicateOperationCode =
    static_cast<int>(internal::ApiErrorCode::duplicateOperation);

// Sends the switch: the request's failure, else the integer answer as the code (257 for an
// answer that is no integer). An enable answered with -1 is a duplicate operation; a disable's
// -1 stays "General failure".
void sendSwitch(BaseRobot::Impl& core, const Json::Value& params, std::error_code& ec) {
  Json::Value reply;
  core.service_->command(kCollisionTopic, params, reply, ec,
                         internal::LinkTimeouts::current().request);
  if (ec) return;
  int code = internal::readAnswerCode(reply).value_or(internal::kResponseUnresolvedCode);
  if (code == -1 && params["enable"].asBool()) code = kDuplicateOperationCode;
  ec = internal::make_error_code(code);
}

// The enable switch; 259, nothing sent, for a value that is not finite.
template <std::size_t N>
void enableDetection(BaseRobot::Impl& core, const std::array<double, N>& sensitivity,
                     StopLevel level, double fallback, std::error_code& ec) {
  if (!finiteSettings(sensitivity, fallback)) {
    ec = internal::ApiErrorCode::argumentInvalid;
    return;
  }
  sendSwitch(core, enableParams(sensitivity, level, fallback), ec);
}

void disableDetection(BaseRobot::Impl& core, std::error_code& ec) {
  traceLine(spdlog::level::debug, "uid: {} | disableCollisionDetection", GlobalLogger::uid);
  Json::Value params;
  params["enable"] = false;
  sendSwitch(core, params, ec);
  traceLine(core.logger(), spdlog::level::info, "uid: {} | disableCollisionDetection end ({})",
            GlobalLogger::uid, ec.value());
}

}  // namespace

template <unsigned short DoF>
void Cobot<DoF>::enableCollisionDetection(const std::array<double, DoF>& sensitivity,
                                          StopLevel level, double fallback,
                                          std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | enableCollisionDetection {}, {}, {}",
            GlobalLogger::uid, sensitivity, level, fallback);
  enableDetection(*this->impl_, sensitivity, level, fallback, ec);
  traceLine(this->impl_->logger(), spdlog::level::info,
            "uid: {} | enableCollisionDetection end, sensitivity: {}, behaviour: {}, fallback: "
            "{} ({})",
            GlobalLogger::uid, sensitivity, level, fallback, ec.value());
}

template void Cobot<5>::enableCollisionDetection(const std::array<double, 5>&, StopLevel, double,
                                                 std::error_code&) noexcept;
template void Cobot<6>::enableCollisionDetection(const std::array<double, 6>&, StopLevel, double,
                                                 std::error_code&) noexcept;
template void Cobot<7>::enableCollisionDetection(const std::array<double, 7>&, StopLevel, double,
                                                 std::error_code&) noexcept;

void BaseCobot::disableCollisionDetection(std::error_code& ec) noexcept {
  disableDetection(*impl_, ec);
}

void StandardRobot::enableCollisionDetection(const std::array<double, 6>& sensitivity,
                                             double fallback, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | enableCollisionDetection {}, {}", GlobalLogger::uid,
            sensitivity, fallback);
  enableDetection(*impl_, sensitivity, StopLevel::stop1, fallback, ec);
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | enableCollisionDetection end, sensitivity: {}, fallback: {} ({})",
            GlobalLogger::uid, sensitivity, fallback, ec.value());
}

void StandardRobot::disableCollisionDetection(std::error_code& ec) noexcept {
  disableDetection(*impl_, ec);
}

}  // namespace tarvo
