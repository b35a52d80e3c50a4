// The motion-control mode: which of the command queue, the controller's projects and the
// real-time command stream moves the arm.
#include <thread>

#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/format.h"
#include "motion_control/nrt_queue.h"
#include "network/link_timeouts.h"
#include "robot/reply_readers.h"
#include "robot_impl/robot_impl.h"
#include "utils/global_logger.h"
#include "utils/version.h"

namespace tarvo {
namespace {

constexpr std::chrono::milliseconds kRealTimeSettle{300};
constexpr int kInvalidCommandKey = -259;

// The code of an "eci." command: the request's failure, else the controller's integer answer
// (257 for another answer).
void eciCommand(KService& service, const std::string& name, const Json::Value& params,
                std::error_code& ec) {
  Json::Value reply;
  service.command(name, params, reply, ec, internal::LinkTimeouts::current().request);
  if (ec) return;
  const std::optional<int> code = internal::readCode(reply);
  ec = code ? internal::make_error_code(*code)
            : internal::make_error_code(internal::ApiErrorCode::responseUnresolved);
}

}  // namespace

std::string BaseRobot::sdkVersion() { return internal::version::current().asShortStr(); }

void BaseRobot::setMotionControlMode(MotionControlMode mode, std::error_code& ec) noexcept {
  internal::traceLine(spdlog::level::debug, "uid: {} | setMotionControlMode {}",
                      internal::GlobalLogger::uid, mode);
  ec.clear();
  Impl& core = *impl_;
  if (mode != MotionControlMode::RtCommand) {
    // Leaving real-time control; the switch below acts whatever this gives.
    if (operationState(ec) == OperationState::zfk && !ec) {
      eciCommand(*core.service_, "eci.disable", Json::Value(), ec);
      if (ec.value() == kInvalidCommandKey) ec.clear();
    }
  }
  switch (mode) {
    case MotionControlMode::Idle:
    case MotionControlMode::NrtCommand:
      if (!core.nrtControl_) {
        core.nrtControl_ =
            std::make_unique<MotionControl<MotionControlMode::NrtCommand>>(core.service_);
      } else {
        core.nrtControl_->init();
      }
      // A queue that did not start again takes no moves: the switch failed.
      if (!ec) ec = internal::NrtQueue::of(*core.nrtControl_).initFailure();
      break;
    case MotionControlMode::NrtRLTask:
      if (core.nrtControl_) core.nrtControl_->shutdown();
      if (!core.rlTaskControl_) {
        core.rlTaskControl_ =
            std::make_unique<MotionControl<MotionControlMode::NrtRLTask>>(core.service_);
      }
      break;
    case MotionControlMode::RtCommand: {
      Json::Value params;
      params["protocol_version"] = "sdk" + sdkVersion();
      eciCommand(*core.service_, "eci.enable", params, ec);
      if (!ec) {
        if (core.nrtControl_) core.nrtControl_->shutdown();
        std::this_thread::sleep_for(kRealTimeSettle);
      }
      break;
    }
    default:
      ec = internal::ApiErrorCode::argumentInvalid;
      break;
  }
  if (!ec) core.motionControlMode_ = mode;
  internal::traceLine(core.logger(), spdlog::level::info,
                      "uid: {} | setMotionControlMode end, mode: {} ({})",
                      internal::GlobalLogger::uid, mode, ec.value());
}

}  // namespace tarvo
