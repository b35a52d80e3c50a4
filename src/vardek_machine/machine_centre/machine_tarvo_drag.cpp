// Hand guiding on the real arm: manual mode, no motion-control mode and the motors off, the
// force sensing zeroed, then the controller's hand guiding in joint space, free to move. While
// it is on (or may be, after a switch the controller left unanswered), or being switched on, the
// arm takes no motion.
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace {

// Whether the controller answered a failed request: its own codes are negative, the library's
// (no link, no answer in time, an answer it could not read) 255 and above.
bool AnsweredByTheController(const std::error_code& ec) { return ec.value() < 0; }

}  // namespace

bool MachineTarvo::MyMotionRefused(const char* motion) {
  if (e_stop_flag_.load()) {
    VARDEK_ERROR("{} refused, e stop flag set", motion);
    return true;
  }
  if (HandGuiding()) {
    VARDEK_ERROR("{} refused, hand guiding on", motion);
    return true;
  }
  return false;
}

bool MachineTarvo::MyEnableDrag(bool enable) {
  try {
    std::error_code ec;
    if (!enable) {
      robot_->disableDrag(ec);
      if (VARDEK_EC_FAILED(ec)) return false;
      drag_enabled_.store(false);
      return true;
    }
    // Checked again before the switch: a stop or an e-stop may come while the steps run, and an
    // e-stop go again.
    const auto ended = [this] {
      const char* why = OperationEndReason();
      if (why == nullptr) return false;
      VARDEK_ERROR("hand guiding refused, {}", why);
      return true;
    };
    if (ended()) return false;
    // The base holds the arm across the steps: a motion that waited for it sees this and
    // refuses.
    const detail::ScopedFlag switching(drag_switching_on_);
    VARDEK_CHECK(ArmSetOperateMode(OperateMode::OPERATE_MODE_MANUAL));
    VARDEK_CHECK(ArmSetControlMode(TarvoControlMode::TARVO_CONTROL_MODE_IDLE));
    VARDEK_CHECK(ArmSetPowerState(false));
    VARDEK_CHECK(CalibrateSensor());
    std::this_thread::sleep_for(waits_.before_drag);
    if (ended()) return false;
    {
      const std::lock_guard<std::mutex> lock(robot_mutex_);
      robot_->enableDrag(tarvo::DragParameter::jointSpace, tarvo::DragParameter::freely, ec, false);
    }
    const bool switched = !VARDEK_EC_FAILED(ec);
    if (!switched && AnsweredByTheController(ec)) return false;
    // An unanswered switch may have gone through: hand guiding counts as on until a switch-off
    // is answered. Raised before the operation's end is looked at again: an e-stop during the
    // switch that found it lowered is seen here, pressed or already released, and so is a stop;
    // an e-stop that comes later finds it raised and switches off itself.
    drag_enabled_.store(true);
    if (!switched) VARDEK_ERROR("hand guiding may be on, its switch was not answered");
    const char* why = OperationEndReason();
    if (why == nullptr) return switched;
    VARDEK_ERROR("hand guiding switched off, {}", why);
    robot_->disableDrag(ec);
    if (!VARDEK_EC_FAILED(ec)) drag_enabled_.store(false);
    return false;
  } catch (const std::exception& e) {
    VARDEK_ERROR("hand guiding failed, message is {}", e.what());
    return false;
  }
}

}  // namespace orvis::arm_control::machine::tarvo_machine
