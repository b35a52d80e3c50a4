// Real-time trajectories on the real arm: the set-up for real-time commands, the single-point
// joint move, the force-control set-up and the force sensor's calibration, and the real-time
// controller kept for the running operation.
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kelmon_sdk/exception.h"
#include "kelmon_sdk/force_control.h"
#include "kelmon_sdk/robot.h"
#include "kelmon_sdk/rt_motion_control.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"
#include "vardek_machine/utility/step_timer.h"

namespace orvis::arm_control::machine::tarvo_machine {

using utility::StepTimer;

MachineTarvo::RtControllerScope::RtControllerScope(MachineTarvo& machine) : machine_(machine) {
  controller_ = machine.robot_->getRtMotionController().lock();
  if (!controller_) throw tarvo::RealtimeStateException("real-time controller gone");
  std::lock_guard<std::mutex> lock(machine.kept_rt_mutex_);
  machine.kept_rt_controller_ = controller_;
  ++machine.kept_rt_scopes_;
}

MachineTarvo::RtControllerScope::~RtControllerScope() {
  std::lock_guard<std::mutex> lock(machine_.kept_rt_mutex_);
  if (--machine_.kept_rt_scopes_ == 0) machine_.kept_rt_controller_.reset();
}

bool MachineTarvo::MotionStopRequested(const char* what) const {
  if (e_stop_flag_.load()) {
    VARDEK_INFO("{} not started, e stop flag set", what);
    return true;
  }
  if (cancel_flag_.load()) {
    VARDEK_INFO("{} not started, cancel flag set", what);
    return true;
  }
  return false;
}

bool MachineTarvo::MyMoveIt(const Trajectories& trajectories, int& finish_index) {
  try {
    VARDEK_CHECK(RTExecutor(trajectories, finish_index));
  } catch (const std::exception& e) {
    VARDEK_ERROR("move it failed, message is {}", e.what());
    return false;
  }
  return true;
}

bool MachineTarvo::RTExecutor(const Trajectories& trajectories, int& finish_index) {
  if (e_stop_flag_.load()) {
    VARDEK_ERROR("real-time trajectory refused, e stop flag set");
    finish_index = -1;
    return false;
  }
  const StepTimer init;
  VARDEK_CHECK(RTInit());
  init.Report("RTInit");
  try {
    const RtControllerScope controller(*this);
    if (trajectories.points.size() == 1) {
      VARDEK_CHECK(ArmMoveJRT(trajectories.points.at(0).joint,
                              trajectories.points.at(0).mov_j_speed));
    } else {
      VARDEK_CHECK(ArmMoveIT(trajectories, finish_index));
    }
  } catch (const tarvo::RealtimeMotionException& e) {
    VARDEK_ERROR("Unknown exception occurred! {}", e.what());
    return false;
  }
  return true;
}

bool MachineTarvo::RTInit() {
  try {
    std::this_thread::sleep_for(waits_.rt_init);
    {
      const StepTimer timer;
      VARDEK_CHECK(ArmSetPowerState(true));
      timer.Report("ArmSetPowerState");
    }
    {
      const StepTimer timer;
      VARDEK_CHECK(ArmSetOperateMode(OperateMode::OPERATE_MODE_AUTO_MATIC));
      timer.Report("ArmSetOperateMode");
    }
    const StepTimer timer;
    VARDEK_CHECK(ArmSetControlMode(TarvoControlMode::TARVO_CONTROL_MODE_RT_COMMAND));
    timer.Report("ArmSetControlMode");
  } catch (const std::exception& e) {
    VARDEK_ERROR("RTInit failed, message is {}", e.what());
    return false;
  }
  return true;
}

bool MachineTarvo::ArmMoveJRT(const std::vector<double>& joints, double speed) {
  if (!(speed > 0.0)) {
    VARDEK_ERROR("Invalid speed: {}", speed);
    return false;
  }
  speed = std::min(speed, 1.0);
  if (joints.size() != 6) {
    VARDEK_ERROR("Invalid joints size: {}", joints.size());
    return false;
  }
  if (!std::all_of(joints.begin(), joints.end(), [](double q) { return std::isfinite(q); })) {
    VARDEK_ERROR("Invalid joints: not finite");
    return false;
  }
  try {
    std::error_code ec;
    const std::array<double, 6> current = robot_->jointPos(ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    if (!std::all_of(current.begin(), current.end(), [](double q) { return std::isfinite(q); })) {
      VARDEK_ERROR("rt movj error: measured joints not finite");
      return false;
    }
    const RtControllerScope controller(*this);
    if (MotionStopRequested("rt movj")) return false;
    controller->MoveJ(speed, current, detail::VectorToArray<6>(joints));
  } catch (const std::exception& e) {
    VARDEK_ERROR("rt movj error: {}", e.what());
    return false;
  }
  return true;
}

bool MachineTarvo::ArmMoveIT(const Trajectories& /*trajectories*/, int& /*finish_index*/) {
  VARDEK_ERROR("ArmMoveIT is not supported on the real arm");
  return false;
}

bool MachineTarvo::FCInit(ForceType force_type) {
  if (force_type == ForceType::none) {
    VARDEK_INFO("no need force control");
    return true;
  }
  try {
    const TarvoConfig config = tarvo_machine_config_->get_tarvo_config();
    tarvo::ForceControl_T<6> force_control = robot_->forceControl();
    if (GetCurToolName().empty()) {
      VARDEK_ERROR("get tool name of id {} failed", get_tool_id());
      return false;
    }
    std::error_code ec;
    force_control.fcInit(force_type == ForceType::cartesian_base ? tarvo::FrameType::base
                                                                  : tarvo::FrameType::tool,
                         ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    force_control.setJointMaxEnergy(detail::VectorToArray<6>(config.max_energy), ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    force_control.setJointMaxMomentum(detail::VectorToArray<6>(config.max_momentum), ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    force_control.fcMonitor(true, ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    force_control.setControlType(force_type == ForceType::joint ? 0 : 1, ec);
    if (VARDEK_EC_FAILED(ec)) return false;
  } catch (const std::exception& e) {
    VARDEK_ERROR("FCInit failed, message is {}", e.what());
    return false;
  }
  return true;
}

bool MachineTarvo::CalibrateSensor() {
  std::error_code ec;
  robot_->calibrateForceSensor(true, 0, ec);
  std::this_thread::sleep_for(waits_.sensor_calibration);
  return !VARDEK_EC_FAILED(ec);
}

}  // namespace orvis::arm_control::machine::tarvo_machine
