// BaseForceControl: the command sequence, initialisation, start and stop, and the Cartesian
// settings and monitor limits.
#include <fmt/ranges.h>

#include <cmath>

#include "force_control/fc_checks.h"
#include "force_control/fc_replies.h"
#include "force_control/force_control_impl.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "network/link_timeouts.h"
#include "utils/json_convert.h"

namespace tarvo {
namespace {

using internal::GlobalLogger;
using spdlog::level::err;
using spdlog::level::info;

// The frame name fcInit sends: rail and unknown values go as "world".
const char* initFrameName(FrameType frame) {
  switch (frame) {
    case FrameType::base:
      return "base";
    case FrameType::flange:
      return "flange";
    case FrameType::tool:
      return "tool";
    case FrameType::wobj:
      return "wobj";
    case FrameType::path:
      return "path";
    default:
      return "world";
  }
}

// Only finiteness is tested; whether a finite load is plausible is left to the controller.
bool finiteLoad(const Load& load) {
  return std::isfinite(load.mass) && internal::allFinite(load.cog) &&
         internal::allFinite(load.inertia);
}

}  // namespace

const std::string BaseForceControl::Impl::FcCmdKey = "eci.fc.";

void BaseForceControl::Impl::send(const char* suffix, const Json::Value& params,
                                  std::error_code& ec) {
  // The wait is looked up at each call, so a changed request timeout applies from the next command
  // on.
  send(suffix, params, ec, internal::LinkTimeouts::current().request);
}

void BaseForceControl::Impl::send(const char* suffix, const Json::Value& params,
                                  std::error_code& ec, std::chrono::nanoseconds timeout) {
  Json::Value reply;
  service->command(FcCmdKey + suffix, params, reply, ec, timeout);
  // An error the command call left in ec is kept, because replyToErrorCode returns at once when ec
  // is set. The reply is therefore judged only when ec is clear after the exchange.
  internal::replyToErrorCode(reply, ec);
}

void BaseForceControl::Impl::refuse(std::error_code& ec) {
  ec = internal::make_error_code(internal::ApiErrorCode::parameterExceedLimit);
}

namespace internal {

// The parameter is taken by value and moved in, so a temporary passed by the caller is not copied
// again.
Json::Value fcSetting(const char* cmd, Json::Value param) {
  Json::Value out;
  out["cmd"] = cmd;
  out["param"] = std::move(param);
  return out;
}

Json::Value fcValues(const double* values, std::size_t count, double scale) {
  Json::Value out;
  out["values"] = doublesToJson(values, count, 0, scale);
  return out;
}

}  // namespace internal

BaseForceControl::BaseForceControl(std::shared_ptr<KService> service)
    : impl_(std::make_unique<Impl>(std::move(service))) {
  // The reply and the error code are both dropped, so a failure reported through them does not
  // stop the object from being constructed. The call goes straight to the service since there is
  // no caller's ec to apply the reply rule to.
  Json::Value reply;
  std::error_code ignored;
  impl_->service->command("eci.fc.set_callback", Json::Value(0), reply, ignored,
                          internal::LinkTimeouts::current().request);
}

BaseForceControl::~BaseForceControl() = default;

// Like the other operations here, this one is noexcept and reports through ec. An exception that
// escaped the body would end the program, so new code in it must not let one out.
void BaseForceControl::fcInit(FrameType frame, std::error_code& ec) noexcept {
  // The same name goes into the command and the log line, so a rail frame is logged as "world",
  // just as it is sent.
  const char* name = initFrameName(frame);
  Json::Value params;
  params["frame"] = name;
  impl_->send("init", params, ec);
  impl_->log(info, "uid: {} | fcInit {} ({})", GlobalLogger::uid, name, ec);
}

void BaseForceControl::fcStart(std::error_code& ec) noexcept {
  impl_->send("start", Json::Value(), ec);
  impl_->log(info, "uid: {} | fcStart ({})", GlobalLogger::uid, ec);
}

void BaseForceControl::fcStop(std::error_code& ec) noexcept {
  impl_->send("stop", Json::Value(), ec);
  impl_->log(info, "uid: {} | fcStop ({})", GlobalLogger::uid, ec);
}

void BaseForceControl::setControlType(int type, std::error_code& ec) noexcept {
  // The check has to come before the mapping below, which would turn every value other than 0 into
  // "cart".
  if (type != 0 && type != 1) {
    Impl::refuse(ec);
    impl_->log(err, "uid: {} | setControlType type:{} over-range", GlobalLogger::uid, type);
    return;
  }
  Json::Value param;
  param["type"] = type == 0 ? "joint" : "cart";
  impl_->send("set", internal::fcSetting("control_type", param), ec);
  impl_->log(info, "uid: {} | setControlType {} ({})", GlobalLogger::uid, type, ec);
}

// Both log lines call this operation setFcLoad, which is the name to search the logs for. The load
// is checked before any JSON is built, so a refused one sends nothing.
void BaseForceControl::setLoad(const Load& load, std::error_code& ec) noexcept {
  if (!finiteLoad(load)) {
    Impl::refuse(ec);
    impl_->log(err, "uid: {} | setFcLoad {} over-range", GlobalLogger::uid, load);
    return;
  }
  Json::Value param;
  param["load"] = internal::loadToJson(load);
  impl_->send("set", internal::fcSetting("load", param), ec);
  impl_->log(info, "uid: {} | setFcLoad {} ({})", GlobalLogger::uid, load, ec);
}

// sendSetting does the checking, sending and logging. It asks only that the six values be finite,
// so no upper or lower limit is applied on this side.
void BaseForceControl::setCartesianStiffness(const std::array<double, 6>& stiffness,
                                             std::error_code& ec) noexcept {
  impl_->sendSetting("setCartesianStiffness", "cart_stiff", stiffness, ec);
}

// The single number travels as "value" rather than in a "values" array, so sendSetting does not
// fit and its steps are repeated here: check, refuse or send, then log.
void BaseForceControl::setCartesianNullspaceStiffness(double stiffness,
                                                      std::error_code& ec) noexcept {
  if (!std::isfinite(stiffness)) {
    Impl::refuse(ec);
    impl_->log(err, "uid: {} | setCartesianNullspaceStiffness {} over-range", GlobalLogger::uid,
               stiffness);
    return;
  }
  Json::Value param;
  param["value"] = stiffness;
  impl_->send("set", internal::fcSetting("cart_ns_stiff", param), ec);
  impl_->log(info, "uid: {} | setCartesianNullspaceStiffness {} ({})", GlobalLogger::uid, stiffness,
             ec);
}

void BaseForceControl::setCartesianDesiredForce(const std::array<double, 6>& force,
                                                std::error_code& ec) noexcept {
  impl_->sendSetting("setCartesianDesiredForce", "cart_force", force, ec);
}

// "monitor" appears twice on purpose: once as the command suffix, giving "eci.fc.monitor", and
// once as the "cmd" inside its parameters. The other monitor settings share the suffix and differ
// in "cmd".
void BaseForceControl::fcMonitor(bool enable, std::error_code& ec) noexcept {
  Json::Value param;
  param["enable"] = enable;
  impl_->send("monitor", internal::fcSetting("monitor", param), ec);
  impl_->log(info, "uid: {} | fcMonitor ({})", GlobalLogger::uid, ec);
}

// With the largest finite double as the bound, any finite value from 0 up is accepted, while
// negative values, infinity and NaN are refused.
void BaseForceControl::setCartesianMaxVel(const std::array<double, 6>& velocity,
                                          std::error_code& ec) noexcept {
  impl_->sendMonitorLimit("setCartesianMaxVel", "cart_vel_max", velocity, internal::kLargestFinite,
                          ec);
}

void BaseForceControl::setCartesianControlMaxVel(const std::array<double, 6>& velocity,
                                                 std::error_code& ec) noexcept {
  // Each pass checks one element of the first half against 3 and its partner in the second half
  // against 10. With {1, 1, 4, 5, 5, 5} the passes for 0 and 1 succeed and i = 2 refuses the call
  // because 4 exceeds 3. Nothing is sent until all six have passed.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!internal::inRange(velocity[i], 0.0, 3.0) ||
        !internal::inRange(velocity[i + 3], 0.0, 10.0)) {
      Impl::refuse(ec);
      impl_->log(err, "uid: {} | setCartesianControlMaxVel {} over-range", GlobalLogger::uid,
                 velocity);
      return;
    }
  }
  // Sent directly because sendMonitorLimit takes one maximum for the whole array, and the two
  // halves here have different ones. The command has the same shape as the one it would send.
  impl_->send("monitor",
              internal::fcSetting("cart_ctrl_max_vel", internal::fcValues(velocity.data(), 6)), ec);
  impl_->log(info, "uid: {} | setCartesianControlMaxVel {} ({})", GlobalLogger::uid, velocity, ec);
}

}  // namespace tarvo
