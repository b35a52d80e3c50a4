// The private parts of the arm classes that hand out a real-time controller: the controller,
// created on the first request in real-time command mode and kept for the robot's life.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "errors/exception_texts.h"
#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "robot_impl/robot_impl.h"

namespace tarvo {

// The controller is tested and filled under a lock: an emergency stop's thread may ask for it
// while the owner's first request creates it.
template <typename Controller>
class RtControllerHolder {
 public:
  std::weak_ptr<Controller> get(BaseRobot::Impl& core) {
    if (core.motionControlMode_ != MotionControlMode::RtCommand) {
      throw ExecutionException(internal::getExceptionStr(internal::kModeIncorrectText));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!controller_) {
      try {
        controller_ = std::make_shared<Controller>(core.service_, core.rtService_.get(),
                                                   core.receiver_.get(), core.localIp_);
      } catch (const std::exception& error) {
        throw RealtimeControlException(internal::getExceptionStr(internal::kCreationFailedText) +
                                       std::string(error.what()));
      }
    }
    return controller_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Controller> controller_;
};

template <unsigned short DoF>
class Cobot<DoF>::Impld : public RtControllerHolder<RtMotionControlCobot<DoF>> {};

class StandardRobot::Impld : public RtControllerHolder<RtMotionControlIndustrial<6>> {};

}  // namespace tarvo
