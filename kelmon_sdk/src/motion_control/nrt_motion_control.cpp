// The public non-real-time motion controller: every operation goes to its queue.
#include "kelmon_sdk/nrt_motion_control.h"

#include "motion_control/nrt_queue.h"

namespace tarvo {

using NrtMotionControl = MotionControl<MotionControlMode::NrtCommand>;

NrtMotionControl::MotionControl(std::shared_ptr<KService> service)
    : BaseMotionControl(service), queue_(std::make_shared<internal::NrtQueue>(std::move(service))) {
  queue_->init();
}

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

void NrtMotionControl::appendReplay(const Json::Value& path) { queue_->appendReplay(path); }

template <typename Command>
void NrtMotionControl::appendCommand(const std::vector<Command>& cmds, std::string& id,
                                     std::error_code& ec) {
  queue_->appendCommand(cmds, id, ec);
}

template <typename Command>
void NrtMotionControl::executeCommand(const std::vector<Command>& cmds, std::error_code& ec) {
  queue_->executeCommand(cmds, ec);
}

template void NrtMotionControl::appendCommand(const std::vector<MoveAbsJCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveJCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveLCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveCCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveCFCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveSPCommand>&, std::string&,
                                              std::error_code&);
template void NrtMotionControl::appendCommand(const std::vector<MoveWaitCommand>&, std::string&,
                                              std::error_code&);

template void NrtMotionControl::executeCommand(const std::vector<MoveAbsJCommand>&,
                                               std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveJCommand>&, std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveLCommand>&, std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveCCommand>&, std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveCFCommand>&, std::error_code&);
template void NrtMotionControl::executeCommand(const std::vector<MoveSPCommand>&, std::error_code&);

}  // namespace tarvo
