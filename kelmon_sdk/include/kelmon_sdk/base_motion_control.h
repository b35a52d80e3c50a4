// The common base of the motion controllers, one per motion-control mode.
#pragma once

#include <memory>

#include "kelmon_sdk/base.h"
#include "kelmon_sdk/types.h"

namespace tarvo {

class KService;

class BaseMotionControl : public Base<BaseMotionControl> {
 public:
  // Keeps the robot's connection to the controller.
  explicit BaseMotionControl(std::shared_ptr<KService> service);
  virtual ~BaseMotionControl();
  BaseMotionControl(const BaseMotionControl&) = delete;
  BaseMotionControl& operator=(const BaseMotionControl&) = delete;

 protected:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

template <MotionControlMode Mode>
class MotionControl;

}  // namespace tarvo
