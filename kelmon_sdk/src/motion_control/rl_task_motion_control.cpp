/*
 * Fetches the tool and work object lists through the service and turns the JSON answer into
 * WorkToolInfo values. The two public queries differ only in a kind string, which getToolWobjInfo
 * uses both in the request key and as the name of the reply member to read. A failed query is
 * reported through ec with an empty list, while a single unreadable field of an entry falls back
 * to a default and does not fail the whole query.
 */
#include "kelmon_sdk/rl_task_motion_control.h"

#include "kelmon_sdk/error_code.h"
#include "motion_control/base_motion_control_impl.h"
#include "network/json_wire.h"
#include "utils/json_convert.h"

namespace tarvo {
namespace {

using RlTaskMotionControl = MotionControl<MotionControlMode::NrtRLTask>;

// The result refers into value or to JsonCpp's shared null, so value has to outlive it. A missing
// "load" can then be searched for "mass" like any other value.
const Json::Value& memberOrNull(const Json::Value& value, const std::string& name) {
  const Json::Value* found = internal::findMember(value, name);
  return found ? *found : Json::Value::nullSingleton();
}

// {"held": bool, "coord": frame, "load": {"mass", "cog", "inertia"}}; what cannot be read stays
// false or zero.
WorkToolInfo workToolOf(const std::string& name, const Json::Value& entry) {
  const Json::Value& held = memberOrNull(entry, "held");
  const Json::Value& load = memberOrNull(entry, "load");
  const Json::Value& mass = memberOrNull(load, "mass");
  std::array<double, 3> cog{};
  std::array<double, 3> inertia{};
  internal::jsonToDoubles(memberOrNull(load, "cog"), cog.data(), cog.size());
  internal::jsonToDoubles(memberOrNull(load, "inertia"), inertia.data(), inertia.size());
  return WorkToolInfo(name, held.isBool() && held.asBool(),
                      internal::jsonToFrame(memberOrNull(entry, "coord")),
                      Load(mass.isNumeric() ? mass.asDouble() : 0.0, cog, inertia));
}

}  // namespace

RlTaskMotionControl::MotionControl(std::shared_ptr<KService> service)
    : BaseMotionControl(std::move(service)) {}

RlTaskMotionControl::~MotionControl() = default;

std::vector<WorkToolInfo> RlTaskMotionControl::getToolsInfo(std::error_code& ec) {
  return getToolWobjInfo("tool", ec);
}

std::vector<WorkToolInfo> RlTaskMotionControl::getWobjsInfo(std::error_code& ec) {
  return getToolWobjInfo("wobj", ec);
}

std::vector<WorkToolInfo> RlTaskMotionControl::getToolWobjInfo(const std::string& kind,
                                                               std::error_code& ec) {
  Json::Value reply;
  impl_->service->get("project." + kind + ".info", Json::Value(), reply, ec);
  if (ec) return {};
  if (reply.isObject()) {
    const Json::Value& entries = memberOrNull(reply, kind);
    // A missing member reads as null and ends here too: {} is responseUnresolved, while {"tool":
    // {}} gives an empty list without an error.
    if (!entries.isObject()) {
      ec = internal::ApiErrorCode::responseUnresolved;
      return {};
    }
    std::vector<WorkToolInfo> list;
    for (const std::string& name : entries.getMemberNames()) {
      list.push_back(workToolOf(name, entries[name]));
    }
    return list;
  }
  // A bare integer in place of the object is taken as an error code. A null reply leaves ec as the
  // request left it and yields an empty list.
  if (reply.isInt()) {
    ec = internal::make_error_code(reply.asInt());
  } else if (!reply.isNull()) {
    ec = internal::ApiErrorCode::responseUnresolved;
  }
  return {};
}

}  // namespace tarvo
