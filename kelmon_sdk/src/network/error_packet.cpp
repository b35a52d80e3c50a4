/*
 * Tells an error packet from other datagrams by its length alone, then raises from its flags.
 */
#include "network/error_packet.h"

namespace tarvo::internal {

void raiseErrorPacket(std::string_view datagram) {
  if (datagram.size() != kErrorPacketSize) return;
  RtErrors errors;
  for (std::size_t i = 0; i < kErrorPacketSize; ++i) errors.flags[i] = datagram[i] != 0;
  errors.throwOnMotionError();
}

}  // namespace tarvo::internal
