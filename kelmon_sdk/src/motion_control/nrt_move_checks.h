// Whether a move command holds only finite numbers: targets, auxiliary points, offsets,
// external axes, speeds, zones, angles, radii and steps. A command that does not is never sent.
#pragma once

#include "kelmon_sdk/motion_command.h"

namespace tarvo::internal {

bool allFinite(const MoveAbsJCommand& command);
bool allFinite(const MoveJCommand& command);
bool allFinite(const MoveLCommand& command);
bool allFinite(const MoveCCommand& command);
bool allFinite(const MoveCFCommand& command);
bool allFinite(const MoveSPCommand& command);
// A wait holds no number that can be non-finite.
inline bool allFinite(const MoveWaitCommand&) { return true; }

}  // namespace tarvo::internal
