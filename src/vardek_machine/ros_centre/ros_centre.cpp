#include "vardek_machine/ros_centre/ros_centre.h"

#include <utility>

#include "vardek_diagnostic_trace/flow_trace.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/utility/driver_utils.h"

namespace orvis::arm_control::ros_centre {

RosCommunication::RosCommunication(DeviceFactory devices)
    : rclcpp::Node("vardek_arm_controller"), devices_(std::move(devices)) {}

RosCommunication::~RosCommunication() {
  StopMoves();
  chassis_cancel_ = true;  // the joint-and-chassis supervisor joins the goal's parts
  // First the threads an earlier end left running: a goal's supervisor among them joins its parts.
  thread_joins_.JoinLeftThreads();
  for (std::thread* thread : {&joint_and_chassis_supervisor_, &chassis_thread_, &arm_thread_,
                              &execute_thread_, &state_thread_, &force_sensor_thread_}) {
    machine::utility::join_if_running(*thread);
  }
}

// On the simulated arm every thread ends within about 2 s whatever the goals hold: the moving
// trajectory within a reset and a feedback period, each waiting goal at once, a
// joint-and-chassis goal within two supervision cycles and one chassis cycle (dt and the
// lookup), the state publisher within its 0.1 s wait and the sensor thread within one poll.
// With the real arm, add the time the arm takes to stop after a reset.
std::vector<std::string> RosCommunication::StopAndJoinThreads(
    std::chrono::steady_clock::time_point deadline) {
  StopMoves();
  chassis_cancel_ = true;  // the joint-and-chassis supervisor joins the goal's parts
  constexpr const char* kSupervisor = "joint and chassis goal";
  thread_joins_.Add(joint_and_chassis_supervisor_, kSupervisor);
  thread_joins_.Add(execute_thread_, "trajectory goal");
  thread_joins_.Add(state_thread_, "state publishing");
  thread_joins_.Add(force_sensor_thread_, "force sensor");
  std::vector<std::string> running = thread_joins_.WaitUntil(deadline);
  // The supervisor's parts are its own to join while it runs; it leaves none once it ended.
  if (running.empty() || running.front() != kSupervisor) {
    thread_joins_.Add(chassis_thread_, "chassis part");
    thread_joins_.Add(arm_thread_, "arm part");
    for (std::string& part : thread_joins_.WaitUntil(deadline)) running.push_back(std::move(part));
  }
  return running;
}

bool RosCommunication::Init(const std::string& config_dir, bool use_sim) {
  config_dir_ = config_dir;
  VARDEK_CHECK(ReadParam());
  use_sim_ = use_sim;
  VARDEK_CHECK(InitMachine(use_sim));
  if (!InitAfterMachine(use_sim)) {
    // The real arm started powered, its tool port at 24 V: it is not left so behind a node
    // that does not run.
    if (const auto arm =
            std::dynamic_pointer_cast<machine::tarvo_machine::MachineTarvo>(machine_)) {
      arm->SwitchOffAfterFailedStart();
    }
    return false;
  }
  vardek::trace::FlowTrace::GetInstance().Init(param_.flow_config_path, shared_from_this());
  return true;
}

bool RosCommunication::InitAfterMachine(bool use_sim) {
  VARDEK_CHECK(InitForceSensor(use_sim));
  VARDEK_CHECK(InitHandle());
  VARDEK_CHECK(InitOther());
  return true;
}

}  // namespace orvis::arm_control::ros_centre
