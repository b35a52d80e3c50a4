// BaseRobot: the robot's base frame in the world and the active tool set (tool frame, work
// object frame and load), also chosen by the names of a tool and a work object.
#include <array>
#include <cmath>
#include <string>

#include "force_control/fc_checks.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"
#include "utils/json_convert.h"

namespace tarvo {
namespace {

using internal::allFinite;
using internal::ApiErrorCode;
using internal::GlobalLogger;
using internal::traceLine;

// The values a frame sends: its translation and angles.
bool isFiniteFrame(const Frame& frame) { return allFinite(frame.trans) && allFinite(frame.rpy); }

// One bad number refuses the whole tool set: a NaN mass or a single infinite angle in `ref` is
// enough, even if the rest is valid.
bool isFiniteToolset(const Toolset& toolset) {
  return std::isfinite(toolset.load.mass) && allFinite(toolset.load.cog) &&
         allFinite(toolset.load.inertia) && isFiniteFrame(toolset.end) &&
         isFiniteFrame(toolset.ref);
}

// The tool set object with both names empty.
Json::Value toolsetObject(const Toolset& toolset) {
  Json::Value object;
  object["load"] = internal::loadToJson(toolset.load);
  object["end"] = internal::frameToJson(toolset.end);
  // The name is added after the frame is assigned, because that assignment replaces the whole
  // "end" value and would wipe out a name set earlier. The same holds for "ref".
  object["end"]["name"] = "";
  object["ref"] = internal::frameToJson(toolset.ref);
  object["ref"]["name"] = "";
  return object;
}

}  // namespace

std::array<double, 6> BaseRobot::baseFrame(std::error_code& ec) const noexcept {
  // Starts as six zeros, which is what a failed request returns. Zeros are also a possible frame,
  // so only `ec` tells the two apart.
  std::array<double, 6> frame{};
  Json::Value reply;
  impl_->service_->get("ix.coord.base_in_world", reply, ec);
  if (ec) return frame;
  if (!internal::readFrameArray(reply, frame)) ec = ApiErrorCode::responseUnresolved;
  return frame;
}

void BaseRobot::setBaseFrame(const Frame& frame, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setBaseFrame {}", GlobalLogger::uid, frame);
  // A frame with a NaN or infinite value is refused without a request; both branches go on to the
  // closing trace, which logs the outcome.
  if (isFiniteFrame(frame)) {
    impl_->service_->set("ix.coord.base_in_world", internal::frameToJson(frame), ec);
  } else {
    ec = ApiErrorCode::argumentInvalid;
  }
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | setBaseFrame end, Set base frame to {} ({})", GlobalLogger::uid, frame,
            ec.value());
}

Toolset BaseRobot::toolset(std::error_code& ec) const noexcept {
  Json::Value reply;
  impl_->service_->get("ix.coord.toolset", reply, ec);
  if (ec) return Toolset();
  // An integer in place of the object is the controller's own code. It is tested before the object
  // is read, so that this code reaches the caller and not the general responseUnresolved.
  if (const std::optional<int> code = internal::readAnswerCode(reply)) {
    ec = internal::make_error_code(*code);
    return Toolset();
  }
  Toolset toolset;
  if (!internal::readToolset(reply, toolset)) ec = ApiErrorCode::responseUnresolved;
  return toolset;
}

void BaseRobot::setToolset(const Toolset& toolset, std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setToolset {}", GlobalLogger::uid, toolset);
  if (isFiniteToolset(toolset)) {
    // This overload sends both names empty; the one taking names fills them in.
    impl_->service_->set("ix.coord.toolset", toolsetObject(toolset), ec);
  } else {
    ec = ApiErrorCode::argumentInvalid;
  }
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | setToolset end, Set toolset to {} ({})", GlobalLogger::uid, toolset,
            ec.value());
}

// Works in two requests: the first asks for the tool set belonging to the two names, the second
// makes that answer the active one.
Toolset BaseRobot::setToolset(const std::string& toolName, const std::string& wobjName,
                              std::error_code& ec) noexcept {
  traceLine(spdlog::level::debug, "uid: {} | setToolset {}, {}", GlobalLogger::uid, toolName,
            wobjName);
  Json::Value params;
  params["tool"] = toolName;
  params["wobj"] = wobjName;
  Json::Value reply;
  impl_->service_->command("sys.toolset.query", params, reply, ec,
                           internal::LinkTimeouts::current().request);
  Toolset toolset;
  Json::Value data;
  // One answer is read into two forms: `toolset` for the caller and `data` as the JSON to send
  // back. It is skipped after a failed request, so that the request's code is kept.
  if (!ec) ec = internal::make_error_code(internal::readToolsetQuery(reply, toolset, data));
  // A failure of the request or in its answer ends here, before the set, so this call has not
  // changed the active tool set.
  if (ec) {
    traceLine(impl_->logger(), spdlog::level::err,
              "uid: {} | setToolset end, setToolset query failed ({})", GlobalLogger::uid,
              ec.value());
    return Toolset();
  }
  // The controller's own object goes back, naming the pair it makes active.
  data["end"]["name"] = toolName;
  data["ref"]["name"] = wobjName;
  // The set has its own outcome in `ec`. The queried tool set is returned even if the set fails,
  // so a filled return value does not prove that it became active.
  impl_->service_->set("ix.coord.toolset", data, ec);
  traceLine(impl_->logger(), spdlog::level::info,
            "uid: {} | setToolset end, Set toolset to {}, {}, ({})", GlobalLogger::uid, toolName,
            wobjName, ec.value());
  return toolset;
}

}  // namespace tarvo
