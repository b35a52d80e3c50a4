// The waits of the controller link. One record serves the whole process; every link reads it
// when a wait begins (a real-time loop when it starts), so a change applies to the waits that
// start after it.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvo::internal {

struct LinkTimeouts {
  // A blocking get or set, and the motion queue's control commands (other commands take the
  // time-out their caller gives).
  std::chrono::nanoseconds request = std::chrono::seconds(10);
  // One connection attempt.
  std::chrono::nanoseconds connect = std::chrono::seconds(30);
  // Pause before the next attempt, after a failed attempt or a lost link.
  std::chrono::nanoseconds reconnectDelay = std::chrono::seconds(1);
  // The controller's answer to a file transfer announcement.
  std::chrono::nanoseconds announcement = std::chrono::seconds(10);
  // The controller's verdict on the bytes of a transferred file.
  std::chrono::nanoseconds transferAnswer = std::chrono::seconds(300);
  // The first packet of a state stream (DataReceiver::waitForReceiver).
  std::chrono::nanoseconds firstStatePacket = std::chrono::seconds(3);
  // The controller's answer to "sys.ntp.sync", which waits for the time server.
  std::chrono::nanoseconds ntpSync = std::chrono::seconds(12);
  // Cycles in a row without a packet of the controller that a real-time loop rides out, each a
  // wait of the loop's receive time-out; one more ends the loop.
  std::uint64_t silentCycles = 100;

  static LinkTimeouts current();
  static void set(const LinkTimeouts& timeouts);
};

// `timeout` cut to a length that a clock can add to its present time without overflow.
std::chrono::nanoseconds boundedWait(std::chrono::nanoseconds timeout);

}  // namespace tarvo::internal
