// The machine's side of admittance control: setting a controller up for a force trajectory
// and running one cycle of it.
#include <Eigen/Core>

#include <array>
#include <chrono>
#include <exception>
#include <thread>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/admittance_control.h"
#include "vardek_machine/machine_centre/machine_base.h"

namespace orvis::arm_control::machine {

namespace {

using force_control::admittanceControl;

// Every try that doesn't complete the set is followed by the pause, so collection gives up after
// at least 100 ms.
constexpr int kForceSampleTries = 100;
constexpr auto kForceSamplePause = std::chrono::milliseconds(1);
constexpr double kJointStateWait = 0.1;  // s; for a fresh status when the newest is old
constexpr size_t kWrenchSize = 6;

// A sample that carries a measurement: flagged valid, with forces and torques.
bool Measured(const MachineBase::ForceTorque& sample) {
  return sample.cat.valid && sample.cat.values.size() >= kWrenchSize;
}

// Reads six values without a size check, so callers must pass only samples that Measured has
// accepted.
admittanceControl::Vector6f ToWrench(const std::vector<double>& values) {
  admittanceControl::Vector6f wrench;
  for (size_t i = 0; i < kWrenchSize; ++i) wrench[static_cast<Eigen::Index>(i)] = values[i];
  return wrench;
}

// The direction travels as cat_force_torque at its full length. The force type isn't carried over;
// ForceControlCat passes the frame separately.
admittanceControl::CmdInfo ToForceCmdInfo(const MachineBase::CmdInfo& cmd) {
  admittanceControl::CmdInfo info;
  info.joints = cmd.joint;
  info.dumping = cmd.damping;
  info.stiff = cmd.stiffness;
  info.cat_force_torque = cmd.direction;
  info.tool_id = cmd.tool_id;
  return info;
}

}  // namespace

// Runs before each attempt of a Cartesian force move, after the reset. It collects ten wrenches,
// drops the old controller, calibrates a new one and publishes it for ForceControlCat. Failing
// during collection leaves the previous controller in place; failing later leaves none.
bool MachineBase::PrepareForceControl(const Trajectories& trajectories) {
  if (trajectories.points.empty()) {
    VARDEK_ERROR("force trajectory has no points");
    return false;
  }
  std::array<admittanceControl::Vector6f, 10> samples;
  size_t collected = 0;
  for (int attempt = 0; attempt < kForceSampleTries && collected < samples.size(); ++attempt) {
    ForceTorque sample;
    // A popped sample without a measurement is discarded and still uses up a try.
    if (force_torque_queue_ptr_->TimedPop(sample, 0.0) && Measured(sample)) {
      samples[collected++] = ToWrench(sample.cat.values);
      if (collected == samples.size()) break;
    }
    std::this_thread::sleep_for(kForceSamplePause);
  }
  if (collected < samples.size()) {
    VARDEK_ERROR("can not get enough force data");
    return false;
  }

  // Clearing the pointer first means that a failed set-up can't leave cycles running on the old
  // calibration: ForceControlCat finds null and returns false.
  std::atomic_store(&admittance_control_ptr_, std::shared_ptr<admittanceControl>());
  const MachineConfigBase::MachineConfig& config = machine_config_->get_machine_config();
  try {
    auto controller = std::make_shared<admittanceControl>(config.admittance_control_config);
    controller->SetSaveDebug(config.save_debug);

    Info info;
    if (!FreshStatus(info, kJointStateWait)) {
      VARDEK_ERROR("can not get joint state");
      return false;
    }
    if (controller->zeroDriftCalibration(samples, info.joint.values, get_tool_id()) != 0) {
      VARDEK_ERROR("can not zeroDriftCalibration");
      return false;
    }
    // On a retry RunAttempts has already trimmed the trajectory, so this is the point to resume
    // from: after a finish index of 40, the former point 40.
    const std::vector<double>& first = trajectories.points.front().joint;
    controller->setInitialPose(std::vector<float>(first.begin(), first.end()));
    // Published last, so another thread can't load a controller that still lacks its calibration
    // or initial pose.
    std::atomic_store(&admittance_control_ptr_, std::move(controller));
  } catch (const std::exception& error) {
    VARDEK_ERROR("can not set up force control: {}", error.what());
    return false;
  }
  return true;
}

// Runs one control cycle: sets the gains along the commanded direction, feeds in the measured
// state and command, then computes the joints. The order matters, since the computation works on
// what the earlier calls stored. The joints argument is handed only to that last step.
bool MachineBase::ForceControlCat(const Info& info, const CmdInfo& cmd,
                                  std::vector<double>& joints) {
  // A reset on another thread may release the controller and empty the queue meanwhile.
  const std::shared_ptr<admittanceControl> controller = std::atomic_load(&admittance_control_ptr_);
  // The local shared_ptr keeps the controller alive to the end of this cycle even if the member is
  // cleared meanwhile.
  if (!controller || !machine_config_) return false;
  ForceTorque sample;
  if (!force_torque_queue_ptr_->TryFront(sample)) {
    VARDEK_ERROR("force_torque_queue_ptr_ is empty");
    return false;
  }
  if (cmd.direction.size() < 3 || cmd.stiffness.size() < 2 || cmd.damping.size() < 2) {
    VARDEK_ERROR(
        "force command needs 3 direction, 2 stiffness and 2 damping values, has {}, {}, {}",
        cmd.direction.size(), cmd.stiffness.size(), cmd.damping.size());
    return false;
  }
  try {
    // Only the direction counts here: {3, 0, 4} becomes {0.6, 0, 0.8}. A zero vector stays zero.
    const Eigen::Vector3f direction =
        Eigen::Vector3f(cmd.direction[0], cmd.direction[1], cmd.direction[2]).normalized();
    // Any force type other than cartesian_base selects the tool frame.
    const auto type = cmd.force_type == static_cast<int>(ForceType::cartesian_base)
                          ? admittanceControl::BASE
                          : admittanceControl::TOOL;
    if (controller->setDirectionalStiffnessAndDamping(type, direction, cmd.stiffness[0],
                                                      cmd.stiffness[1], cmd.damping[0],
                                                      cmd.damping[1]) != 0) {
      return false;
    }
    // ToWrench indexes six values, so this check has to come before it. The gains are already set
    // by then, but the state isn't updated.
    if (!Measured(sample)) return false;

    admittanceControl::StateInfo state;
    state.joints = info.joint.values;
    state.sensor_force = ToWrench(sample.cat.values);
    if (controller->updateData(state, ToForceCmdInfo(cmd)) != 0) return false;

    // The controller takes seconds: a period of 8 ms gives 0.008.
    float dt = static_cast<float>(0.001 * machine_config_->get_machine_config().control_loop_ms);
    controller->computeAdmittance(dt, joints);
  } catch (const std::exception& error) {
    VARDEK_ERROR("force control cycle failed: {}", error.what());
    return false;
  }
  return true;
}

}  // namespace orvis::arm_control::machine
