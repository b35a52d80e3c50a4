// What every motion controller holds: the robot's connection to the controller.
#pragma once

#include <memory>
#include <utility>

#include "kelmon_sdk/base_motion_control.h"
#include "network/kservice.h"

namespace tarvo {

class BaseMotionControl::Impl {
 public:
  explicit Impl(std::shared_ptr<KService> service) : service(std::move(service)) {}

  std::shared_ptr<KService> service;
};

}  // namespace tarvo
