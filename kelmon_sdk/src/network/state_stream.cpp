#include "network/state_stream.h"

#include "network/link_timeouts.h"
#include "utils/global_logger.h"

namespace tarvo::internal {

void stopStateStream(KService& service, DataReceiver& receiver) noexcept {
  try {
    // Perhaps kept for a start, which runs it on its own thread later.
    const DataReceiver::Stop outcome = receiver.stopUnlessLoopReads([service = &service] {
      Json::Value reply;
      std::error_code ignored;
      service->command("eci.pub.stop", Json::Value(), reply, ignored,
                       LinkTimeouts::current().request);
    });
    if (outcome == DataReceiver::Stop::loopReads) {
      traceLine(service.logger(), spdlog::level::err,
                "uid: {} | stopReceiveRobotState refused while a loop reads the state",
                GlobalLogger::uid);
    } else if (outcome == DataReceiver::Stop::kept) {
      traceLine(service.logger(), spdlog::level::info,
                "uid: {} | stopReceiveRobotState kept for the stream's start under way",
                GlobalLogger::uid);
    }
  } catch (...) {  // a line that cannot be written
  }
}

}  // namespace tarvo::internal
