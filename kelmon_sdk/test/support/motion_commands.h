// The real-time motions a fake controller saw, told apart by their packet ids.
#pragma once

#include <chrono>
#include <vector>

#include "support/fake_controller.h"

namespace kelmon_test {

// The times the fake received the "start_move" requests on the rt link, accepted or not.
std::vector<std::chrono::steady_clock::time_point> motionStarts(const FakeController& fake);

// The times of those the fake accepted, each of which began a motion: a "start_move" it refused
// (its arm not powered on, say) moves nothing.
std::vector<std::chrono::steady_clock::time_point> acceptedMotionStarts(
    const FakeController& fake);

// The commands of each motion begun by a "start_move" request on the rt link, in order. Packet
// ids restart with every motion, so a motion's commands are the run of rising ids that begins
// with the first id (2) after its "start_move". The run may reach past the next "start_move":
// on a loaded machine the fake's receiving thread records datagrams late.
std::vector<std::vector<ReceivedCommand>> motionCommands(const FakeController& fake);

}  // namespace kelmon_test
