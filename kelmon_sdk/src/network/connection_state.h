// State of a link to the controller.
#pragma once

#include <cstdint>

namespace tarvo::internal {

enum class ConnectionState : std::int32_t {
  idle = 0,  // no connection attempt yet (the transfer channel)
  connected = 1,
  disconnected = 2,
};

}  // namespace tarvo::internal
