// What a tool or work object becomes on the controller: its slot (a global table entry or a
// project entry) and the description object that writes it.
#pragma once

#include <json/value.h>

#include <string>

#include "kelmon_sdk/types.h"

namespace tarvo::internal {

struct ToolWobjSlot {
  // A slot 0..15 of the global table ("g_<kind>_<n>" read whole); otherwise a project entry.
  bool global = false;
  // The number after "g_<kind>_" as the text-to-integer conversion reads it (leading space
  // and a sign taken, trailing text ignored), or 0 when none can be read.
  int id = 0;
};

ToolWobjSlot toolWobjSlot(const std::string& name, const std::string& kind);

// True when every number of the frame and the load is finite.
bool isFiniteWorkTool(const WorkToolInfo& info);

// The description of `info` as kind ("tool" or "wobj") in `slot`: the translation in mm, the
// angles in degrees with their quaternion, the load (centre in mm, inertia times 1000000) only
// when the robot holds the object, a tool's empty envelope or a work object's frame relation.
Json::Value toolWobjDescription(const WorkToolInfo& info, const std::string& kind,
                                const ToolWobjSlot& slot);

}  // namespace tarvo::internal
