// The public non-real-time motion controller: every operation goes to its queue.
#include "kelmon_sdk/nrt_motion_control.h"

#include "motion_control/nrt_queue.h"

namespace tarvo {

using NrtMotionControl = MotionControl<MotionControlMode::NrtCommand>;

// The base class is initialised before queue_, so it must receive a copy of the pointer; the queue
// can then take the original by move.
NrtMotionControl::MotionControl(std::shared_ptr<KService> service)
    : BaseMotionControl(service), queue_(std::make_shared<internal::NrtQueue>(std::move(service))) {
  queue_->init();
}

// The queue is shared, and a call in progress may hold its own reference, as appendReplay does.
// Releasing queue_ alone might not end it, hence the explicit shutdown.
NrtMotionControl::~MotionControl() { queue_->shutdown(); }

void NrtMotionControl::init() { queue_->init(); }

void NrtMotionControl::shutdown() { queue_->shutdown(); }

void NrtMotionControl::start(std::error_code& ec) { queue_->start(ec); }

void NrtMotionControl::stop(StopLevel level, std::error_code& ec) { queue_->stop(level, ec); }

void NrtMotionControl::reset(bool remainTraj, std::error_code& ec) {
  queue_->reset(remainTraj, ec);
}

void NrtMotionControl::setDefaultSpeed(double speed, std::error_code& ec) {
  queue_->setDefaultSpeed(speed, ec);
}

void NrtMotionControl::setDefaultZone(double zone, std::error_code& ec) {
  queue_->setDefaultZone(zone, ec);
}

void NrtMotionControl::requestContinue(std::error_code& ec) { queue_->requestContinue(ec); }

void NrtMotionControl::startJog(JogOpt::Space space, double rate, double step, unsigned int index,
                                bool direction, std::error_code& ec) {
  queue_->startJog(space, rate, step, index, direction, ec);
}

void NrtMotionControl::setMaxCacheSize(int size) { queue_->setMaxCacheSize(size); }

NrtMotionControl::ExecuteInfo NrtMotionControl::getExecuteInfo() {
  return queue_->getExecuteInfo();
}

void NrtMotionControl::setObserverEvent(const Observer& observer) {
  queue_->setObserverEvent(observer);
}

// The local copy of the pointer keeps the queue alive until the call returns, even if this
// controller is destroyed meanwhile.
void NrtMotionControl::appendReplay(const Json::Value& path) {
  const std::shared_ptr<internal::NrtQueue> queue = queue_;  // as in appendCommand
  queue->appendReplay(path);
}

}  // namespace tarvo
