// The controller's JSON of non-real-time move commands. Speeds and zones are divided by 1000;
// joint and rotation speeds, angles, radii and steps travel unchanged.
#pragma once

#include <json/value.h>

#include <string>

#include "kelmon_sdk/motion_command.h"

namespace tarvo::internal {

// "speed" and "zone" (divided by 1000) unless -1, "jnt_speed" and "rot_speed" when 0 or more;
// null when none of them applies.
Json::Value trajToJson(double speed, double zone, double jntSpeed, double rotSpeed);

// {"point": point, "traj": ..., "custom": custom}: "traj" when one of the four is not exactly
// -1 (then null if none of its members applies), "custom" when not empty.
Json::Value createPointInfo(const Json::Value& point, double speed, double zone, double jntSpeed,
                            double rotSpeed, const std::string& custom);

// The point object of each kind of move.
Json::Value pointToJson(const MoveAbsJCommand& command);
Json::Value pointToJson(const MoveJCommand& command);
Json::Value pointToJson(const MoveLCommand& command);
// With "aux".
Json::Value movecToJson(const MoveCCommand& command);
// movecToJson with "circle": {"angle", "rot_type"}.
Json::Value pointToJson(const MoveCFCommand& command);
// With "spiral": {"radius", "step", "angle", "dir"}.
Json::Value moveSpToJson(const MoveSPCommand& command);

// The text of a MoveCFCommand's rotation type.
const char* rotTypeName(int rotType);

}  // namespace tarvo::internal
