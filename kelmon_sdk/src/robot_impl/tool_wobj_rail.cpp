// The core's tool, work-object and rail requests.
#include <string>
#include <vector>

#include "kelmon_sdk/error_code.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "robot_impl/tool_wobj_description.h"

namespace tarvo {

// When the request fails, its code stays in `ec` and the reply is not read. Otherwise the outcome
// of readToolWobjList becomes `ec`, a zero code meaning success.
std::vector<WorkToolInfo> BaseRobot::Impl::getToolWobjInfo(std::string&& kind,
                                                           std::error_code& ec) const {
  Json::Value reply;
  service_->get("project." + kind + ".info", Json::Value(), reply, ec);
  if (ec) return {};
  std::vector<WorkToolInfo> list;
  ec = internal::make_error_code(internal::readToolWobjList(reply, kind, list));
  return list;
}

// Values are checked before anything is sent. The name alone chooses the path: "g_tool_3" goes to
// "global.tools.set.one" as a bare description, while "grip" goes to "project.tool" inside a
// "tools" array with an operator.
void BaseRobot::Impl::setToolWobjInfo(const WorkToolInfo& info, const std::string& kind,
                                      std::error_code& ec) {
  ec.clear();
  if (!internal::isFiniteWorkTool(info)) {
    ec = internal::ApiErrorCode::argumentInvalid;
    return;
  }
  const internal::ToolWobjSlot slot = internal::toolWobjSlot(info.name, kind);
  Json::Value description = internal::toolWobjDescription(info, kind, slot);
  const auto wait = internal::LinkTimeouts::current().request;
  Json::Value reply;
  if (slot.global) {
    service_->command("global." + kind + "s.set.one", description, reply, ec, wait);
  } else {
    // A failed name list means a new entry; the write's outcome replaces its code.
    Json::Value names;
    service_->get("project." + kind + "s", Json::Value(), names, ec);
    const bool known = !ec && internal::namesHold(names, info.name);
    // Has to be set before the description is moved into `params` below. Old and new name are the
    // same here, so an edit replaces the entry and does not rename it.
    if (known) description["old_name"] = info.name;
    Json::Value params;
    params[kind + "s"].append(std::move(description));
    params["operator"] = known ? "edit" : "add";
    service_->command("project." + kind, params, reply, ec, wait);
  }
  if (ec) return;
  // The link's success says only that a reply came; the controller may still have refused the
  // write, which the reply tells.
  ec = internal::make_error_code(internal::readSetterReply(
      reply, static_cast<int>(internal::ApiErrorCode::moveToolWobjFailure)));
}

void BaseRobot::Impl::getRailParameter(Json::Value& all, std::error_code& ec) {
  Json::Value reply;
  service_->get("rail_param", Json::Value(), reply, ec);
  if (ec) return;
  ec = internal::make_error_code(internal::readRailParameters(reply, all));
}

// Fetches all the settings for each call and picks one. `value` keeps its content on every
// failure, including a key for which readRailValue yields nothing, which gives argumentInvalid.
template <typename T>
void BaseRobot::Impl::getRailParameter(const std::string& key, T& value, std::error_code& ec) {
  if (ec) return;
  Json::Value all;
  getRailParameter(all, ec);
  if (ec) return;
  const std::optional<T> read = internal::readRailValue<T>(all, key);
  if (!read) {
    ec = internal::ApiErrorCode::argumentInvalid;
    return;
  }
  value = *read;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here; a further type needs its own line.
template void BaseRobot::Impl::getRailParameter<double>(const std::string&, double&,
                                                        std::error_code&);
template void BaseRobot::Impl::getRailParameter<bool>(const std::string&, bool&, std::error_code&);
template void BaseRobot::Impl::getRailParameter<std::string>(const std::string&, std::string&,
                                                             std::error_code&);

void BaseRobot::Impl::setRailParameter(const Json::Value& params, std::error_code& ec) {
  service_->set("rail_param", params, ec);
}

}  // namespace tarvo
