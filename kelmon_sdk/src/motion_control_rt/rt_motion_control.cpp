// The real-time controller's base: construction, the control loop's public operations, the
// stop of a motion and the abort.
#include <json/value.h>

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/rt_helpers.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "motion_control/base_motion_control_impl.h"
#include "motion_control_rt/rt_loop_impl.h"
#include "network/binary_io.h"
#include "network/tcp_line_client.h"
#include "utils/global_logger.h"

namespace tarvo {

using RtControl = MotionControl<MotionControlMode::RtCommand>;

// Impld has to be built before the body runs, since its UDP service supplies the port announced as
// "rt_in". The pointer `service` is dereferenced on the way, so it must not be null. A failed
// announcement does not fail the construction: the error code is logged and the constructor
// completes.
RtControl::MotionControl(std::shared_ptr<KService> service, KService* rtService,
                         DataReceiver* receiver, const std::string& localIp)
    : BaseMotionControl(service),
      impld_(std::make_unique<Impld>(*service, rtService, receiver, localIp)) {
  internal::initEndian();
  const int port = impld_->udpService_->localPort();
  Json::Value announced;
  announced["rt_in"] = port;
  std::error_code ec;
  service->set("eci.port", announced, ec);
  const auto& uid = internal::GlobalLogger::uid;
  if (ec) {
    internal::traceLine(service->logger(), spdlog::level::err,
                        "uid: {} | set rt local port {} failed {}", uid, port, ec.value());
  } else {
    internal::traceLine(service->logger(), spdlog::level::info, "uid: {} | set rt local port to {}",
                        uid, port);
  }
}

// Defaulted here, where Impld is a complete type, because std::unique_ptr cannot delete an
// incomplete one.
RtControl::~MotionControl() = default;

// Priority and callback are set inside one unlessLoopInputBusy call, so neither is touched when it
// declines to run the lambda. That refusal reaches the caller as a RealtimeStateException.
template <typename Command>
void RtControl::setControlLoop(const std::function<Command()>& callback, int priority,
                               bool useStateData) {
  const bool set = impld_->unlessLoopInputBusy([&] {
    setThreadPriority(priority);
    impld_->setCallback(callback, useStateData);
  });
  if (!set) {
    throw RealtimeStateException(internal::getExceptionStr(internal::kMultipleMotionsText));
  }
}

// The template's body is visible in this source file alone, so callers elsewhere can link just the
// command types instantiated here. A further command type needs its own line.
template void RtControl::setControlLoop(const std::function<JointPosition()>&, int, bool);
template void RtControl::setControlLoop(const std::function<CartesianPosition()>&, int, bool);
template void RtControl::setControlLoop(const std::function<Torque()>&, int, bool);

// A non-blocking start returns once the loop is launched, so the loop's faults and the arrival
// check are not handled here; stopLoop or stopMove awaits such a loop later. A blocking start
// joins the loop and passes its fault on to the caller.
void RtControl::startLoop(bool blocking) {
  internal::traceLine(impl_->service->logger(), spdlog::level::info, "uid: {} | exec startLoop {}",
                      internal::GlobalLogger::uid, blocking);
  // A loop is a start: one owner from this entry to the join of a blocking loop.
  const Impld::StartScope starting(*impld_, Impld::StartScope::Of::loop);
  starting.requireOwnership();
  impld_->startLoop(blocking);
  if (!blocking) return;
  try {
    impld_->joinTakenLoop();
  } catch (...) {
    // When takeLoopStop answers true, clearing the motion error is all that remains to be done.
    // Otherwise stopAfterFault is given the fault before it is rethrown. Either way the caller
    // sees the loop's own exception, unless the handling itself throws.
    if (impld_->takeLoopStop()) {
      impld_->clearMotionError();
      throw;
    }
    impld_->stopAfterFault(std::current_exception());
    throw;
  }
  // Reached after a join without a fault; a failed loop leaves through the catch block and is not
  // checked for arrival.
  impld_->checkArrived();
}

namespace {

// A stop that landed on a start whose "start_move" is in flight says that it waits for it.
void traceAwaitedStart(const std::shared_ptr<spdlog::logger>& logger,
                       const MotionControl<MotionControlMode::RtCommand>::Impld::Landing& landing,
                       const char* stop) {
  if (!landing.awaitsStart) return;
  internal::traceLine(logger, spdlog::level::info, "uid: {} | {} waits for start_move's answer",
                      internal::GlobalLogger::uid, stop);
}

}  // namespace

// The result of land() decides the whole course. With no loop to join, stopFound does the stop at
// once. With one, the loop is awaited, and if it ends without a fault no further stop is made
// here.
void RtControl::stopLoop() {
  internal::traceLine(impl_->service->logger(), spdlog::level::info, "uid: {} | exec stopLoop",
                      internal::GlobalLogger::uid);
  const Impld::Landing landing = impld_->land(Impld::OutsideStop::loop);
  traceAwaitedStart(impl_->service->logger(), landing, "stopLoop");
  if (!landing.joinsLoop) {
    impld_->stopFound(landing, Impld::OutsideStop::loop);
    return;
  }
  try {
    impld_->awaitLoop(landing.loop);
  } catch (...) {
    if (impld_->takeLoopStop()) {
      impld_->clearMotionError();
    } else {
      // The loop failed and takeLoopStop answered false, so the stop is made here before the fault
      // goes on to the caller.
      impld_->stopFound(landing, Impld::OutsideStop::loop);
    }
    throw;
  }
}

// Differs from stopLoop in that stopFound runs in every case, after the loop has been awaited and
// even when it ended with a fault.
void RtControl::stopMove() {
  // The loop sends on the socket the stop closes: it stops the motion at its end, or ends
  // before the stop.
  const Impld::Landing landing = impld_->land(Impld::OutsideStop::motion);
  traceAwaitedStart(impl_->service->logger(), landing, "stopMove");
  std::exception_ptr loopFault;
  if (landing.joinsLoop) {
    try {
      impld_->awaitLoop(landing.loop);
    } catch (...) {
      // The fault is kept rather than thrown at once, because leaving here would skip stopFound
      // below.
      loopFault = std::current_exception();
      if (impld_->takeLoopStop()) impld_->clearMotionError();
    }
  }
  impld_->stopFound(landing, Impld::OutsideStop::motion);
  internal::traceLine(impl_->service->logger(), spdlog::level::info,
                      "uid: {} | RtControlT stopMove", internal::GlobalLogger::uid);
  // Rethrown last, so the caller learns of the loop's fault after the stop has been made.
  if (loopFault) std::rethrow_exception(loopFault);
}

// An exception leaving a noexcept function would end the process, so whatever Impld throws is
// turned into generalFailure. Otherwise `ec` is what Impld made of it.
void RtControl::automaticErrorRecovery(std::error_code& ec) noexcept {
  try {
    impld_->automaticErrorRecovery(ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::generalFailure);
  }
}

bool RtControl::hasMotionError() const noexcept { return impld_->hasMotionError(); }

void RtControl::reconnectNetwork(std::error_code& ec) noexcept {
  try {
    // A disconnection under way has to end before the service is started again. If the wait fails,
    // the start is skipped and `ec` tells why: networkConnection when called on the link's own
    // thread, timeout on another.
    if (!impld_->awaitDisconnections()) {
      ec = internal::onLinkThread() ? internal::ApiErrorCode::networkConnection
                                    : internal::ApiErrorCode::timeout;
      internal::traceLine(impl_->service->logger(), spdlog::level::err,
                          "uid: {} | reconnectNetwork refused while disconnectNetwork is under way "
                          "({})",
                          internal::GlobalLogger::uid, ec.value());
      return;
    }
    impld_->rtService_->start(ec);
  } catch (...) {
    ec = internal::make_error_code(internal::ApiErrorCode::networkConnection);
  }
}

// There is no result and no error code: a refusal shows up in the log alone, and an exception is
// swallowed to keep the noexcept promise. Callers must not take the return as proof that the link
// is down.
void RtControl::disconnectNetwork() noexcept {
  try {
    switch (impld_->disconnect()) {
      case Impld::Disconnection::done:
        return;
      case Impld::Disconnection::loopRuns:
        internal::traceLine(impl_->service->logger(), spdlog::level::err,
                            "uid: {} | disconnectNetwork refused while the loop runs",
                            internal::GlobalLogger::uid);
        return;
      case Impld::Disconnection::otherUnderWay:
        internal::traceLine(impl_->service->logger(), spdlog::level::err,
                            "uid: {} | disconnectNetwork: another disconnection did not end "
                            "within the request's time-out",
                            internal::GlobalLogger::uid);
        return;
    }
  } catch (...) {
  }
}

// Unlike the network calls above, this has no catch block, so Impld::abort must not throw: an
// exception here would end in std::terminate.
bool RtControl::abortMotion() noexcept { return impld_->abort(); }

std::chrono::milliseconds RtControl::getTimeout() const noexcept { return impld_->getTimeout(); }

std::uint64_t RtControl::timeoutCycles() const noexcept { return impld_->timeoutCycles(); }

}  // namespace tarvo
