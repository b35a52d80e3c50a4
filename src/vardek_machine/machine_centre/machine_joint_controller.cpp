// The machine's joint controller: built with the arm's limits and gains, stepped on a status.
#include <fmt/format.h>

#include <memory>
#include <vector>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/arm_joint_controller.h"
#include "vardek_machine/machine_centre/machine_base.h"

namespace orvis::arm_control::machine {

namespace {

constexpr size_t kArmJoints = 6;
constexpr double kPi = 3.141592653589793;

}  // namespace

// Sets a position range of plus or minus pi for the first four joints and twice that for the last
// two. Calling it again replaces the controller, so whatever state the old one had built up is
// dropped. PidFilter refuses every target until this has run once.
int MachineBase::InitArmPidController(double dt) {
  pid::JointConstraints constraints;
  constraints.pos_min = {-kPi, -kPi, -kPi, -kPi, -2.0 * kPi, -2.0 * kPi};
  constraints.pos_max = {kPi, kPi, kPi, kPi, 2.0 * kPi, 2.0 * kPi};
  constraints.vel_max.assign(kArmJoints, kPi);
  constraints.acc_max.assign(kArmJoints, 3.0);
  constraints.acc_min.assign(kArmJoints, -3.0);
  arm_joint_controller_ = std::make_shared<pid::ArmJointController>(constraints, dt);
  arm_joint_controller_->set_filter_alpha(0.12, 0.18);
  arm_joint_controller_->set_loop_kp(0.55, 0.25);
  return 0;
}

// Steps the controller once towards target from the measured positions and velocities. The output
// is set to the target first, so on each false return the caller holds the unfiltered target and
// must use the result to tell the two apart.
bool MachineBase::PidFilter(const std::vector<double>& target, const Info& info,
                            std::vector<double>& output) {
  output = target;
  if (!arm_joint_controller_) {
    VARDEK_INFO("arm_joint_controller_ not init");
    return false;
  }
  pid::UpperCmd command;
  command.mode = 0;
  command.target = target;
  command.hold = false;
  if (!info.joint.valid) {
    VARDEK_INFO("arm_joint_controller_ joint not init");
    return false;
  }
  if (!info.joint_vel.valid) {
    VARDEK_INFO("arm_joint_controller_ joint vel not init");
    return false;
  }
  // The controller's limits hold six entries per list, so the target and both measurements must
  // have exactly that size before they reach update.
  if (target.size() != kArmJoints || info.joint.values.size() != kArmJoints ||
      info.joint_vel.values.size() != kArmJoints) {
    VARDEK_INFO("arm_joint_controller_ needs {} joints", kArmJoints);
    return false;
  }
  pid::JointState state;
  state.positions = info.joint.values;
  state.velocities = info.joint_vel.values;
  const pid::DriverCmd command_out = arm_joint_controller_->update(command, state);
  if (!command_out.valid) {
    VARDEK_INFO("arm_joint_controller_ cmd not ready");
    return false;
  }
  output = command_out.values;
  fmt::memory_buffer text;
  // The values are gathered in one buffer so that a command makes a single log line.
  for (const double value : output) fmt::format_to(fmt::appender(text), " {:.6f}", value);
  VARDEK_INFO("cmd joint is {}", fmt::to_string(text));
  return true;
}

}  // namespace orvis::arm_control::machine
