// State reading through the real-time controller, on the robot's state receiver.
#include <fmt/ranges.h>
#include <json/value.h>

#include <set>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "motion_control/base_motion_control_impl.h"
#include "motion_control_rt/rt_loop_impl.h"
#include "network/link_timeouts.h"
#include "network/state_stream.h"
#include "utils/global_logger.h"

namespace tarvo {

namespace {

// Three control cycles of 1 ms.
constexpr auto kUpdateWait = std::chrono::milliseconds(3);

std::string stateFailureText(int text, const std::error_code& ec) {
  return std::string(internal::getExceptionStr(text)) + ec.message();
}

// Asks the controller to publish `names` (the `fields` asked for) on the receiver and waits for
// the first packet.
void startStream(KService& service, DataReceiver& receiver, const std::set<std::string>& names,
                 const std::vector<std::string>& fields) {
  const std::shared_ptr<spdlog::logger> logger = service.logger();
  const auto& uid = internal::GlobalLogger::uid;
  Json::Value list(Json::arrayValue);
  // The set has dropped duplicates and iterates in sorted order, so the controller's list and the
  // receiver's recipe below come from the same sequence of names.
  for (const std::string& name : names) list.append(name);
  std::error_code ec;
  const int answer = service._set("eci.fields.out", list, ec);
  // A non-zero answer without a link error becomes an error code too, so the one check below
  // covers both failures.
  if (!ec && answer != 0)
    ec = internal::make_error_code(internal::ApiErrorCode::rtFieldsUnsupported);
  if (ec) throw RealtimeControlException(stateFailureText(internal::kSetOutputFailedText, ec));

  if (receiver.setRecipe(names, static_cast<unsigned short>(internal::rtDof.load())) != 0) {
    if (logger) logger->error("startReceiveRobotState receiver set recipe failed {}", names);
    throw RealtimeControlException(
        internal::make_error_code(internal::ApiErrorCode::rtFieldsUnsupported).message());
  }

  // The receiver is started before its port is announced and publishing is requested, so that it
  // is listening when the first packet can arrive.
  ec.clear();
  receiver.start(ec, true);
  // Success is judged by the connection; ec only supplies the text of the exception.
  if (!receiver.isConnected()) {
    if (logger) logger->error("startReceiveRobotState start receiver failed: {}", ec.message());
    throw RealtimeControlException(std::to_string(receiver.localPort()) + " " +
                                   stateFailureText(internal::kOpenUdpFailedText, ec));
  }

  const int port = receiver.localPort();
  Json::Value announced;
  announced["broadcast_in"] = port;
  ec.clear();
  service.set("eci.port", announced, ec);
  // Unlike the other steps, a failed announcement is only logged, and the sequence goes on to
  // request publishing.
  if (ec) {
    if (logger) logger->error("set state data local port {} failed {}", port, ec.value());
  } else {
    internal::traceLine(logger, spdlog::level::info, "uid: {} | set state data port to {}", uid,
                        port);
  }

  Json::Value reply;
  ec.clear();
  service.command("eci.pub.start", Json::Value(1), reply, ec,
                  internal::LinkTimeouts::current().request);
  if (!ec) {
    // The type is tested before isInt() because isInt() also accepts a real with a whole value,
    // such as 0.0. isInt() then keeps out integers beyond the range of int, which asInt() could
    // not convert. What passes both becomes the error code tested below; any other reply counts as
    // unresolved.
    const bool integer = reply.type() == Json::intValue || reply.type() == Json::uintValue;
    ec = integer && reply.isInt()
             ? internal::make_error_code(reply.asInt())
             : internal::make_error_code(internal::ApiErrorCode::responseUnresolved);
  }
  if (ec) throw RealtimeControlException(stateFailureText(internal::kPublishFailedText, ec));

  // Reached only once the controller has accepted the publishing request; before that there would
  // be no packet to wait for.
  receiver.waitForReceiver();
  internal::traceLine(logger, spdlog::level::info, "uid: {} | RtControl::startReceiveRobotState {}",
                      uid, fields);
}

}  // namespace

using RtControl = MotionControl<MotionControlMode::RtCommand>;

void RtControl::startReceiveRobotState(const std::vector<std::string>& fields) {
  KService& service = *impl_->service;
  const std::shared_ptr<spdlog::logger> logger = service.logger();
  DataReceiver& receiver = *impld_->dataReceiver_;
  // An empty list is logged and ignored without an exception, and neither the receiver nor the
  // controller is touched.
  if (fields.empty()) {
    if (logger) logger->error("startReceiveRobotState empty fields");
    return;
  }
  const std::set<std::string> names(fields.begin(), fields.end());
  // The callback holds references to this call's locals and to the caller's `fields`, so it must
  // run before this method returns. Exceptions thrown by startStream() come from inside it.
  receiver.startUnlessReceived(names, logger.get(),
                               [&] { startStream(service, receiver, names, fields); });
}

// Being noexcept, this would end the program if an exception escaped from the call below.
void RtControl::stopReceiveRobotState() noexcept {
  internal::stopStateStream(*impl_->service, *impld_->dataReceiver_);
}

void RtControl::updateRobotState() {
  DataReceiver& receiver = *impld_->dataReceiver_;
  // The check for a running stream is made inside the callback, together with the read, so both
  // happen under the same arrangement with the loop.
  receiver.readWhileNoLoopReads([&] {
    if (!receiver.isReceiving()) {
      throw RealtimeStateException(internal::getExceptionStr(internal::kNotReceivingText));
    }
    receiver.flush();
    receiver.updateOnce(kUpdateWait);
  });
}

// The receiver's result code is passed on unchanged. The body is visible only in this file, so a
// value type can be used elsewhere only if it is instantiated below; a new type needs a line of
// its own there.
template <typename T>
int RtControl::getStateData(const std::string& name, T& value) {
  return impld_->dataReceiver_->getData(name, value);
}

template int RtControl::getStateData(const std::string&, std::uint8_t&);
template int RtControl::getStateData(const std::string&, std::uint64_t&);
template int RtControl::getStateData(const std::string&, double&);
template int RtControl::getStateData(const std::string&, std::array<double, 5>&);
template int RtControl::getStateData(const std::string&, std::array<double, 6>&);
template int RtControl::getStateData(const std::string&, std::array<double, 7>&);
template int RtControl::getStateData(const std::string&, std::array<double, 16>&);
template int RtControl::getStateData(const std::string&, std::array<bool, 7>&);

}  // namespace tarvo
