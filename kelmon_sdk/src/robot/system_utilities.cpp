// BaseRobot: the controller's input simulation, its NTP time source, the teach-pendant switch
// and its DH parameters.
#include <string>
#include <utility>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "network/process_imol_result.h"
#include "robot/command_code.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

using internal::GlobalLogger;

// Used twice by getRobotCfg_DHparam: for the standard request and for the second attempt after an
// empty answer.
constexpr const char* kStandardDhKey = "KINEMATICS.DH_PARAMS";

// A line of the robot's log only, without the uid.
template <typename... Args>
void robotLogOnly(BaseRobot::Impl& core, fmt::format_string<Args...> format,
                  Args&&... args) noexcept {
  // The function is noexcept, so an exception from formatting or from the logger would end the
  // program. Losing the line is the lesser harm.
  try {
    core.logger()->info(format, std::forward<Args>(args)...);
  } catch (...) {
  }
}

// An NTP command read in the controller's result convention; the code and the message text.
std::string ntpCommand(KService& service, const std::string& name, const Json::Value& params,
                       std::chrono::nanoseconds timeout, std::error_code& ec) {
  Json::Value reply;
  service.command(name, params, reply, ec, timeout);
  std::string message;
  // The reply is interpreted after the command with the same ec, so the caller gets a single code
  // to check for both steps.
  internal::process_imol_result(reply, ec, message);
  return message;
}

}  // namespace

// On and off are two separate commands without parameters, unlike setTeachPendantMode, which sends
// one command with a flag.
void BaseRobot::setSimulationMode(bool on, std::error_code& ec) noexcept {
  internal::commandForCode(*impl_->service_, on ? "device.io.simu.on" : "device.io.simu.off",
                           Json::Value(), ec);
}

void BaseRobot::configNtp(const std::string& server, std::error_code& ec) noexcept {
  Json::Value params;
  params["server"] = server;
  const std::string message = ntpCommand(*impl_->service_, "sys.ntp.config", params,
                                         internal::LinkTimeouts::current().request, ec);
  // Code and message are printed without a space between them; code 0 with no message ends the
  // line in "(0)".
  robotLogOnly(*impl_, "configNtp {} ({}{})", server, ec.value(), message);
}

void BaseRobot::syncTimeWithServer(std::error_code& ec) noexcept {
  // Synchronizing has a time limit of its own, ntpSync, where configNtp uses the general request
  // limit.
  const std::string message = ntpCommand(*impl_->service_, "sys.ntp.sync", Json::Value(),
                                         internal::LinkTimeouts::current().ntpSync, ec);
  robotLogOnly(*impl_, "syncTimeWithServer ({}{})", ec.value(), message);
}

void BaseRobot::setTeachPendantMode(bool enable, std::error_code& ec) noexcept {
  Json::Value params;
  params["with"] = enable;
  internal::commandForCode(*impl_->service_, "sys.set_teach_pendant", params, ec);
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | setTeachPendantMode, enable: {} ({})", GlobalLogger::uid, enable,
                      ec.value());
}

std::vector<double> BaseRobot::getRobotCfg_DHparam(bool standard, std::error_code& ec) noexcept {
  Json::Value params;
  params["type"] = "json";
  params["key"] = standard ? kStandardDhKey : "KINEMATICS.DH_PARAMS_ALL";
  // The "func" member goes with the standard request only; the full set is asked for by key alone.
  if (standard) params["func"] = "std";
  const std::chrono::nanoseconds timeout = internal::LinkTimeouts::current().request;
  Json::Value reply;
  impl_->service_->command("cfg.get", params, reply, ec, timeout);
  // A controller without the whole set answers with no data: ask for the standard one.
  if (!standard && !ec && reply.isObject() && internal::memberOrNull(reply, "data").isNull()) {
    // Only the key changes for the second attempt, so "func" stays absent here. The reply and ec
    // of the first attempt are reused.
    params["key"] = kStandardDhKey;
    impl_->service_->command("cfg.get", params, reply, ec, timeout);
  }
  if (ec) return {};
  std::vector<double> parameters;
  // The reader's verdict becomes ec, and the vector is returned as the reader left it, so callers
  // must check ec before using the values.
  ec = internal::make_error_code(internal::readDhParameters(reply, parameters));
  return parameters;
}

}  // namespace tarvo
