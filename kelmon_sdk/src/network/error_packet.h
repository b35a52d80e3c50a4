// The controller's real-time error packet: exactly 20 bytes, byte i flag i, any non-zero byte
// set. The same 20 bytes are the "errors" field of every state packet.
#pragma once

#include <cstddef>
#include <string_view>

#include "errors/rt_errors.h"

namespace tarvo::internal {

inline constexpr std::size_t kErrorPacketSize = RtErrors::kFlagCount;

// Raises RealtimeMotionException for the lowest set flag of a 20-byte `datagram`; returns
// for any other length and for a packet without flags.
void raiseErrorPacket(std::string_view datagram);

}  // namespace tarvo::internal
