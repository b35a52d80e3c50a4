#include "network/state_stream.h"

#include "network/link_timeouts.h"
#include "utils/global_logger.h"

namespace tarvo::internal {

void stopStateStream(KService& service, DataReceiver& receiver) noexcept {
  try {
    const DataReceiver::Stop outcome = receiver.stopUnlessLoopReads([&] {
      Json::Value reply;
      std::error_code ignored;
      service.command("eci.pub.stop", Json::Value(), reply, ignored,
                      LinkTimeouts::current().request);
    });
    if (outcome == DataReceiver::Stop::loopReads) {
      traceLine(service.logger(), spdlog::level::err,
                "uid: {} | stopReceiveRobotState refused while a loop reads the state",
                GlobalLogger::uid);
    } else if (outcome == DataReceiver::Stop::changeUnderWay) {
      traceLine(service.logger(), spdlog::level::err,
                "uid: {} | stopReceiveRobotState refused while the stream is being changed",
                GlobalLogger::uid);
    }
  } catch (...) {  // a line that cannot be written
  }
}

}  // namespace tarvo::internal
