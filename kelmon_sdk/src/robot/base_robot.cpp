// BaseRobot: the connection core's owner, disconnecting, the connection handler and events.
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"

namespace tarvo {
namespace {

// Stops the non-real-time motion the controller runs, before the link closes.
void stopRunningMotion(BaseRobot::Impl& core, OperationState state) {
  // Both callers read the state first and pass it in. A null nrtControl_ means there is no
  // controller object to send the stop through.
  if (state != OperationState::in_motion || !core.nrtControl_) return;
  // A failed stop must not hold up the closing, so its code is dropped and never reaches the
  // caller.
  std::error_code ignored;
  core.nrtControl_->stop(StopLevel::stop2, ignored);
}

}  // namespace

BaseRobot::BaseRobot() : impl_(std::make_unique<Impl>()) {}

BaseRobot::~BaseRobot() {
  // With no motion control there is nothing to stop, so the state is not read at all.
  if (!impl_->nrtControl_) return;
  std::error_code ec;
  // Runs in the body because impl_ is destroyed after it; the stop still needs what impl_ owns.
  stopRunningMotion(*impl_, operationState(ec));
}

void BaseRobot::disconnectFromRobot(std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | disconnectFromRobot",
                      internal::GlobalLogger::uid);
  ec.clear();
  // Read once, so that the stop and the refusal below act on the same answer.
  const bool loopReads = impl_->receiver_->loopReads();
  if (!loopReads) stopRunningMotion(*impl_, operationState(ec));
  // The short circuit matters: while a loop reads, disconnect is not even tried and the motion is
  // left running. A refusal by disconnect itself gives the same code.
  if (loopReads || !impl_->disconnect()) {
    ec = internal::ApiErrorCode::robotMovingUnsupported;
    internal::traceLine(impl_->logger(), spdlog::level::err,
                        "uid: {} | disconnectFromRobot refused while a loop reads the state",
                        internal::GlobalLogger::uid);
  }
  internal::traceLine(impl_->logger(), spdlog::level::info,
                      "uid: {} | disconnectFromRobot end ({})", internal::GlobalLogger::uid,
                      ec.value());
}

void BaseRobot::setConnectionHandler(const std::function<void(bool)>& handler) noexcept {
  // Held while the std::function is copied, so code taking the same mutex never sees it half
  // replaced. An empty handler simply replaces the earlier one.
  std::lock_guard<std::mutex> lock(impl_->handlersMutex_);
  impl_->customConnectionHandler_ = handler;
}

void BaseRobot::setEventWatcher(Event event, const EventWatcher& callback,
                                std::error_code& ec) noexcept {
  ec.clear();
  impl_->setEventWatcher(event, callback, ec);
}

EventInfo BaseRobot::queryEventInfo(Event event, std::error_code& ec) noexcept {
  return impl_->queryEventInfo(event, ec);
}

BaseCobot::BaseCobot() = default;

BaseCobot::~BaseCobot() = default;

}  // namespace tarvo
