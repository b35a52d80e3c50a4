#include "kelmon_sdk/motion_command.h"

namespace tarvo {

NrtCommand::~NrtCommand() = default;
MoveAbsJCommand::~MoveAbsJCommand() = default;
MoveJCommand::~MoveJCommand() = default;
MoveLCommand::~MoveLCommand() = default;
MoveCCommand::~MoveCCommand() = default;
MoveCFCommand::~MoveCFCommand() = default;
MoveSPCommand::~MoveSPCommand() = default;
MoveWaitCommand::~MoveWaitCommand() = default;

}  // namespace tarvo
