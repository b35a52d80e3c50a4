/*
 * Gives NrtCommand's destructor its single definition, outside the header.
 */
#include "kelmon_sdk/motion_command.h"

namespace tarvo {

NrtCommand::~NrtCommand() = default;

}  // namespace tarvo
