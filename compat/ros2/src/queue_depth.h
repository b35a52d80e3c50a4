// The length of an entity's keep-last queue for its profile; 0 keeps everything.
#pragma once

#include <cstddef>

#include "rmw/types.h"

namespace ros2_compat {

inline std::size_t QueueDepth(const rmw_qos_profile_t& qos) {
  if (qos.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) return 0;
  return qos.depth == 0 ? 1 : qos.depth;
}

}  // namespace ros2_compat
