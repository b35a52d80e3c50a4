/*
 * Translates a tool or work object from the SDK's units into the JSON object the controller is
 * sent. A name is first resolved to a slot by toolWobjSlot, and toolWobjDescription then writes
 * that slot's id with the frame, the load and the members particular to the kind. isFiniteWorkTool
 * belongs before the description is built, which itself checks no number. The functions share no
 * state and send nothing.
 */
#include "robot_impl/tool_wobj_description.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "utils/json_convert.h"
#include "utils/utils.h"

namespace tarvo::internal {
namespace {

constexpr int kToolWobjGlobalSlots = 16;
constexpr double kToolWobjMetresToMm = 1000.0;
constexpr double kToolWobjInertiaScale = 1000000.0;
constexpr double kToolWobjRadiansToDegrees = 180.0 / M_PI;

Json::Value descriptionXyz(const std::array<double, 3>& values, double scale) {
  Json::Value pos;
  pos["x"] = values[0] * scale;
  pos["y"] = values[1] * scale;
  pos["z"] = values[2] * scale;
  return pos;
}

// Only the Euler angles are scaled; the quaternion is written as given and must describe the same
// rotation.
Json::Value descriptionOrientation(const std::array<double, 3>& angles, double scale,
                                   const std::array<double, 4>& quaternion) {
  Json::Value ori;
  ori["euler"]["a"] = angles[0] * scale;
  ori["euler"]["b"] = angles[1] * scale;
  ori["euler"]["c"] = angles[2] * scale;
  ori["quaternion"]["q1"] = quaternion[0];
  ori["quaternion"]["q2"] = quaternion[1];
  ori["quaternion"]["q3"] = quaternion[2];
  ori["quaternion"]["q4"] = quaternion[3];
  return ori;
}

// The load block: an upright pose at the centre of mass, written as integers.
Json::Value descriptionLoad(const Load& load) {
  Json::Value block;
  block["mass"] = load.mass;
  block["moment"] =
      doublesToJson(load.inertia.data(), load.inertia.size(), 0, kToolWobjInertiaScale);
  block["pose"]["pos"] = descriptionXyz(load.cog, kToolWobjMetresToMm);
  Json::Value& ori = block["pose"]["ori"];
  ori["euler"]["a"] = 0;
  ori["euler"]["b"] = 0;
  ori["euler"]["c"] = 0;
  // The identity rotation, matching the three zero Euler angles above.
  ori["quaternion"]["q1"] = 1;
  ori["quaternion"]["q2"] = 0;
  ori["quaternion"]["q3"] = 0;
  ori["quaternion"]["q4"] = 0;
  return block;
}

template <std::size_t N>
bool allFiniteToolValues(const std::array<double, N>& values) {
  for (const double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

}  // namespace

// With kind "tool", "g_tool_3" gives {true, 3}, "g_tool_16" gives {false, 16}, "g_tool_3x" gives
// {false, 3} and "tool1" gives {false, 0}. A project entry can therefore carry an id other than 0.
ToolWobjSlot toolWobjSlot(const std::string& name, const std::string& kind) {
  const std::string prefix = "g_" + kind + "_";
  if (name.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string rest = name.substr(prefix.size());
  const char* begin = rest.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not reset it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long number = std::strtol(begin, &end, 10);
  // The int limits are checked for platforms whose long is wider, before the cast below could
  // change the value.
  if (end == begin || errno == ERANGE || number < INT_MIN || number > INT_MAX) return {};
  // Measured against the string's length, so a NUL inside the name also counts as trailing text.
  const bool whole = end == begin + rest.size();
  return ToolWobjSlot{whole && number >= 0 && number < kToolWobjGlobalSlots,
                      static_cast<int>(number)};
}

// JSON has no form for NaN or infinity. The load is checked even when info.held is false and it
// would not be written; coord.pos is not checked, as the description uses trans and rpy alone.
bool isFiniteWorkTool(const WorkToolInfo& info) {
  return allFiniteToolValues(info.coord.trans) && allFiniteToolValues(info.coord.rpy) &&
         std::isfinite(info.load.mass) && allFiniteToolValues(info.load.cog) &&
         allFiniteToolValues(info.load.inertia);
}

// A translation of 0.1 is written as 100 and an angle of pi/2 as 90, while eulerToQuaternion gets
// the unscaled radians.
Json::Value toolWobjDescription(const WorkToolInfo& info, const std::string& kind,
                                const ToolWobjSlot& slot) {
  Json::Value description;
  description["id"] = slot.id;
  description["name"] = info.name;
  description["identified"] = info.held;
  description["calibrated"] = true;
  description["description"] = info.description;
  description["frame"]["pos"] = descriptionXyz(info.coord.trans, kToolWobjMetresToMm);
  description["frame"]["ori"] = descriptionOrientation(info.coord.rpy, kToolWobjRadiansToDegrees,
                                                       eulerToQuaternion(info.coord.rpy));
  description["method"] = 3;
  description["pers"] = false;
  description["robhold"] = info.held;
  if (info.held) description["load"] = descriptionLoad(info.load);
  if (kind == "wobj") {
    description["mechanic"] = "robot";
    description["movable"] = true;
    // The frame follows the slot: a global work object relates to a global frame, a project one to
    // the project's.
    description["related_frame"] = slot.global ? "g_user_0" : "userframe0";
    description["uf_id"] = -100;
  } else {
    Json::Value& envelope = description["envelope"];
    envelope["shape"] = 0;
    envelope["box_envelope"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < 3; ++i) envelope["box_envelope"].append(0);
    envelope["sphere_envelope"] = 0;
  }
  return description;
}

}  // namespace tarvo::internal
