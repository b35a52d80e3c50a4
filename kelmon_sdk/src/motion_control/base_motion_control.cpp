/*
 * Creates and destroys the hidden Impl that shares the controller connection; both need its full
 * definition.
 */
#include "kelmon_sdk/base_motion_control.h"

#include "motion_control/base_motion_control_impl.h"

namespace tarvo {

BaseMotionControl::BaseMotionControl(std::shared_ptr<KService> service)
    : impl_(std::make_unique<Impl>(std::move(service))) {}

BaseMotionControl::~BaseMotionControl() = default;

}  // namespace tarvo
