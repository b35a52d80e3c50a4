// The state-data subscription.
#include "network/link_timeouts.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {

void BaseRobot::Impl::stopReceiveRobotState() {
  if (!receiver_->isReceiving()) return;
  Json::Value reply;
  std::error_code ignored;
  service_->command("eci.pub.stop", Json::Value(), reply, ignored,
                    internal::LinkTimeouts::current().request);
  receiver_->stop();
}

}  // namespace tarvo
