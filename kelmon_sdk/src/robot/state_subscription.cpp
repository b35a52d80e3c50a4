// The state-data subscription.
#include <fmt/chrono.h>
#include <fmt/ranges.h>

#include <climits>
#include <set>
#include <thread>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "network/link_timeouts.h"
#include "network/state_stream.h"
#include "robot/reply_readers.h"
#include "robot/robot_t_instances.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

// Whole milliseconds, truncated, within 0..INT_MAX.
int intervalMilliseconds(std::chrono::nanoseconds interval) {
  // The cast truncates toward zero, so 1,999,999 ns becomes 1 and an interval shorter than a
  // millisecond becomes 0.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
  if (ms < 0) return 0;
  // The comparison is made in the wider count type before the narrowing, so a very long interval
  // gives INT_MAX and not a wrapped, possibly negative, number.
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The two parts are joined with nothing between them, so a separator has to be part of the stored
// text.
std::string failureText(int text, const std::error_code& ec) {
  return std::string(internal::getExceptionStr(text)) + ec.message();
}

// Asks the controller to publish `names` every `interval` on the robot's receiver, for an arm of
// `dof` axes, and waits for the first packet.
void startStream(BaseRobot::Impl& core, unsigned short dof, std::chrono::nanoseconds interval,
                 const std::set<std::string>& names) {
  const auto& uid = internal::GlobalLogger::uid;
  DataReceiver& receiver = *core.receiver_;
  std::error_code ec;
  Json::Value list(Json::arrayValue);
  // The set yields the names sorted and without duplicates. setRecipe below gets the same set, so
  // the controller and the receiver work from one list of fields.
  for (const std::string& name : names) list.append(name);
  const int answer = core.service_->_set("eci.fields.out", list, ec);
  // A request can go through and still be turned down: ec reports the first kind of failure, a
  // non-zero answer the second. Folding the answer into ec leaves one check for both, and a code
  // already set by the request is kept.
  if (!ec && answer != 0) ec = internal::ApiErrorCode::rtFieldsUnsupported;
  if (ec) throw RealtimeControlException(failureText(internal::kSetOutputFailedText, ec));

  if (receiver.setRecipe(names, dof) != 0) {
    // setRecipe reports a refusal by its result alone, so the code for the log and the exception
    // is chosen here.
    const std::error_code refused = internal::ApiErrorCode::rtFieldsUnsupported;
    internal::traceLine(core.logger(), spdlog::level::err,
                        "uid: {} | startReceiveRobotState receiver set recipe failed {}, ({})", uid,
                        names, refused.value());
    throw RealtimeControlException(refused.message());
  }

  ec = std::error_code();
  receiver.start(ec, true);
  // Success is judged by the receiver's own state; ec only supplies the reason for the log line
  // and the exception.
  if (!receiver.isConnected()) {
    internal::traceLine(core.logger(), spdlog::level::err,
                        "uid: {} | startReceiveRobotState start receiver failed ({})", uid,
                        ec.message());
    throw RealtimeControlException(std::to_string(receiver.localPort()) + " " +
                                   failureText(internal::kOpenUdpFailedText, ec));
  }

  // The port is read after start(), so the controller is told the port of the receiver as it now
  // stands.
  const int port = receiver.localPort();
  Json::Value announced;
  announced["broadcast_in"] = port;
  ec.clear();
  core.service_->set("eci.port", announced, ec);
  // A failed port announcement does not end the start: it is logged and the publish command still
  // goes out.
  if (ec) {
    internal::traceLine(core.logger(), spdlog::level::info,
                        "uid: {} | set state data local port {} failed {}", uid, port, ec.value());
  } else {
    internal::traceLine(core.logger(), spdlog::level::info, "uid: {} | set state data port to {}",
                        uid, port);
  }

  const int milliseconds = intervalMilliseconds(interval);
  Json::Value reply;
  // The announcement above may have left its failure in ec, which must not be taken for a failure
  // of the publish command.
  ec.clear();
  core.service_->command("eci.pub.start", Json::Value(milliseconds), reply, ec,
                         internal::LinkTimeouts::current().request);
  // Once the command has gone through, the verdict is the integer in the reply: 0 leaves ec clear,
  // another value becomes the error, and a reply without a readable integer becomes
  // responseUnresolved.
  if (!ec) {
    const std::optional<int> code = internal::readIntegerAnswer(reply);
    ec = code ? internal::make_error_code(*code)
              : internal::make_error_code(internal::ApiErrorCode::responseUnresolved);
  }
  if (ec) throw RealtimeControlException(failureText(internal::kPublishFailedText, ec));

  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the controller's set-up
  std::error_code rtLink;
  // A failure to start this link throws nothing here; its value appears in the closing log line.
  core.rtService_->start(rtLink);
  receiver.waitForReceiver();
  internal::traceLine(core.logger(), spdlog::level::info,
                      "uid: {} | startReceiveRobotState end, {} {} ({})", uid, milliseconds, names,
                      rtLink.value());
}

}  // namespace

// Takes the same stopStateStream path as the core's destructor, so a change to the stop steps
// affects both an explicit stop and the end of the robot object.
void BaseRobot::stopReceiveRobotState() noexcept {
  internal::stopStateStream(*impl_->service_, *impl_->receiver_);
}

// Runs one updateOnce through the receiver's readWhileNoLoopReads and returns what it decoded. The
// check for a running stream sits inside the callback, next to the read it guards, and throws
// RealtimeStateException when nothing is being received.
std::size_t BaseRobot::updateRobotState(std::chrono::nanoseconds timeout) {
  DataReceiver& receiver = *impl_->receiver_;
  std::size_t decoded = 0;
  receiver.readWhileNoLoopReads([&] {
    if (!receiver.isReceiving()) {
      throw RealtimeStateException(internal::getExceptionStr(internal::kNotReceivingText));
    }
    decoded = receiver.updateOnce(timeout);
  });
  return decoded;
}

// The branch is picked at compile time: a vector goes to getDataAsVector, the other types to
// getData. The receiver's result code is passed on unchanged.
template <typename T>
int BaseRobot::getStateData(const std::string& name, T& value) {
  if constexpr (std::is_same_v<T, std::vector<double>>) {
    return impl_->receiver_->getDataAsVector(name, value);
  } else {
    return impl_->receiver_->getData(name, value);
  }
}

// The template's body is in this source file, so these instantiations decide which value types an
// application can link against. A new type needs a line here as well.
template int BaseRobot::getStateData(const std::string&, unsigned char&);
template int BaseRobot::getStateData(const std::string&, unsigned long&);
template int BaseRobot::getStateData(const std::string&, double&);
template int BaseRobot::getStateData(const std::string&, std::array<double, 5>&);
template int BaseRobot::getStateData(const std::string&, std::array<double, 6>&);
template int BaseRobot::getStateData(const std::string&, std::array<double, 7>&);
template int BaseRobot::getStateData(const std::string&, std::array<double, 16>&);
template int BaseRobot::getStateData(const std::string&, std::array<bool, 7>&);
template int BaseRobot::getStateData(const std::string&, std::vector<double>&);

// Checks the list, then leaves it to the receiver whether startStream has to run. The axis count
// passes from the template parameter to an ordinary argument, so startStream itself is compiled
// once for all robot types.
template <WorkType Type, unsigned short DoF>
void Robot_T<Type, DoF>::startReceiveRobotState(std::chrono::nanoseconds interval,
                                                const std::vector<std::string>& fields) {
  Impl& core = *this->impl_;
  const auto& uid = internal::GlobalLogger::uid;
  internal::traceLine(spdlog::level::debug, "uid: {} | startReceiveRobotState {} {}", uid, interval,
                      fields);
  // An empty list is logged and ignored without an exception, and a stream already running is left
  // as it is.
  if (fields.empty()) {
    internal::traceLine(core.logger(), spdlog::level::err, "startReceiveRobotState empty fields");
    return;
  }
  // As a set, the request depends neither on order nor on repeats: {"b", "a", "b"} and {"a", "b"}
  // ask for the same fields.
  const std::set<std::string> names(fields.begin(), fields.end());
  // The lambda borrows core, interval and names by reference, so it must not be kept beyond this
  // call.
  core.receiver_->startUnlessReceived(names, core.logger().get(),
                                      [&] { startStream(core, DoF, interval, names); });
}

#define TARVO_INSTANTIATE_SUBSCRIPTION(Type, DoF)                                    \
  template void Robot_T<Type, DoF>::startReceiveRobotState(std::chrono::nanoseconds, \
                                                           const std::vector<std::string>&);
// The member is defined here and not in a header, so it is instantiated once for each pair of work
// type and axis count in the TARVO_FOR_EACH_ROBOT_T list.
TARVO_FOR_EACH_ROBOT_T(TARVO_INSTANTIATE_SUBSCRIPTION)
#undef TARVO_INSTANTIATE_SUBSCRIPTION

}  // namespace tarvo
