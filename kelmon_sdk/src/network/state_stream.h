// The end of the controller's state stream, for the robot's and the controller's
// stopReceiveRobotState alike.
#pragma once

#include "network/data_receiver.h"
#include "network/kservice.h"

namespace tarvo::internal {

// Ends a received stream ("eci.pub.stop" on `service`, its failure ignored, the receiver
// stopped); nothing when none is received. Refused, nothing done and an ERROR line through the
// service's logger, while a real-time loop reads the stream or beside a start or stop of it
// that cannot be waited for.
void stopStateStream(KService& service, DataReceiver& receiver) noexcept;

}  // namespace tarvo::internal
