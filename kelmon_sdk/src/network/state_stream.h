// The end of the controller's state stream, for the robot's and the controller's
// stopReceiveRobotState alike.
#pragma once

#include "network/data_receiver.h"
#include "network/kservice.h"

namespace tarvo::internal {

// Ends a received stream ("eci.pub.stop" on `service`, its failure ignored, the receiver
// stopped); nothing when none is received. Refused, nothing done and an ERROR line through the
// service's logger, while a real-time loop reads the stream. Beside a start of the stream that
// it cannot wait for it is kept for that start, which ends the stream at its end (an INFO line).
void stopStateStream(KService& service, DataReceiver& receiver) noexcept;

}  // namespace tarvo::internal
