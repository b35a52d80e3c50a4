// What the robot implementation keeps of its controller connection.
#pragma once

#include "kelmon_sdk/types.h"

namespace tarvo::internal {

struct FullInfo {
  Info info;
  WorkType workType = WorkType::industrial;
};

}  // namespace tarvo::internal
