/*
 * Converts non-real-time move commands into the JSON objects that carry them. Every builder starts
 * from createPointInfo, which wraps the target point and adds the optional motion settings through
 * trajToJson; circular and spiral moves then add their own members to that object. The code keeps
 * no state, so the builders can be called in any order.
 */
#include "motion_control/nrt_payload_json.h"

#include "utils/json_convert.h"
#include "utils/utils.h"

namespace tarvo::internal {
namespace {

// Compared exactly, so only -1 counts as absent for speed and zone: -2 would still be written,
// divided by sm.
constexpr double kNotGiven = -1;

}  // namespace

// The value starts as null and becomes an object with the first member written, so speed 500 and
// zone 10 alone give {"speed": 0.5, "zone": 0.01}.
Json::Value trajToJson(double speed, double zone, double jntSpeed, double rotSpeed) {
  Json::Value traj;
  if (speed != kNotGiven) traj["speed"] = speed / sm;
  if (zone != kNotGiven) traj["zone"] = zone / sm;
  if (jntSpeed >= 0) traj["jnt_speed"] = jntSpeed;
  if (rotSpeed >= 0) traj["rot_speed"] = rotSpeed;
  return traj;
}

Json::Value createPointInfo(const Json::Value& point, double speed, double zone, double jntSpeed,
                            double rotSpeed, const std::string& custom) {
  Json::Value info;
  info["point"] = point;
  if (speed != kNotGiven || zone != kNotGiven || jntSpeed != kNotGiven || rotSpeed != kNotGiven) {
    info["traj"] = trajToJson(speed, zone, jntSpeed, rotSpeed);
  }
  if (!custom.empty()) info["custom"] = custom;
  return info;
}

Json::Value pointToJson(const MoveAbsJCommand& command) {
  return createPointInfo(jointToJson(command.target), command.speed, command.zone,
                         command.jointSpeed, kNotGiven, command.customInfo);
}

Json::Value pointToJson(const MoveJCommand& command) {
  return createPointInfo(postureToJson(command.target, command.offset), command.speed, command.zone,
                         command.jointSpeed, kNotGiven, command.customInfo);
}

Json::Value pointToJson(const MoveLCommand& command) {
  return createPointInfo(postureToJson(command.target, command.offset), command.speed, command.zone,
                         kNotGiven, command.rotSpeed, command.customInfo);
}

Json::Value movecToJson(const MoveCCommand& command) {
  Json::Value info = createPointInfo(postureToJson(command.target, command.offset), command.speed,
                                     command.zone, kNotGiven, command.rotSpeed, command.customInfo);
  info["aux"] = postureToJson(command.aux, command.auxOffset);
  return info;
}

Json::Value pointToJson(const MoveCFCommand& command) {
  Json::Value info = movecToJson(command);
  info["circle"]["angle"] = command.angle;
  info["circle"]["rot_type"] = rotTypeName(command.rotType);
  return info;
}

Json::Value moveSpToJson(const MoveSPCommand& command) {
  Json::Value info = createPointInfo(postureToJson(command.target, command.offset), command.speed,
                                     command.zone, kNotGiven, command.rotSpeed, command.customInfo);
  // The reference points into info, so the assignments below fill the returned object directly.
  Json::Value& spiral = info["spiral"];
  spiral["radius"] = command.radius;
  spiral["step"] = command.radiusStep;
  spiral["angle"] = command.angle;
  spiral["dir"] = command.direction;
  return info;
}

// Any other number, 0 and negatives included, falls back to "const_pose".
const char* rotTypeName(int rotType) {
  switch (rotType) {
    case 1:
      return "rot_axis";
    case 2:
      return "fixed_axis";
    default:
      return "const_pose";
  }
}

}  // namespace tarvo::internal
