// The force point-to-point move on the real arm: the controller's Cartesian force control
// presses along the requested wrench, raised in equal steps; each step watches the flange until
// it stops advancing along the force (or turning about the torque axis), reaches the requested
// travel, or has been sampled ten times. An arm that stopped (the e-stop, its power, its state
// stream) ends the move with force control stopped, and so does a stop, at once: no force is
// set after it.
#include <Eigen/Core>
#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kelmon_sdk/force_control.h"
#include "kelmon_sdk/robot.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo.h"
#include "vardek_machine/machine_centre/machine_tarvo_detail.h"

namespace orvis::arm_control::machine::tarvo_machine {

namespace force_move {
namespace {

// A requested force (N) or torque (N·m) below these norms is not watched.
constexpr double kForceMoveForceThreshold = 1.0;
constexpr double kForceMoveTorqueThreshold = 0.01;
constexpr int kForceMoveSamplesPerStep = 10;
// The progress between two samples that keeps a step going.
constexpr double kForceMoveTravelProgress = 1e-5;    // m
constexpr double kForceMoveRotationProgress = 1e-4;  // rad

bool SixFinite(const std::vector<double>& values) {
  return values.size() >= 6 && detail::AllFinite(values.begin(), values.begin() + 6);
}

// `angle` brought into (-pi, pi].
double WrapAngle(double angle) {
  const double wrapped = std::remainder(angle, 2.0 * EIGEN_PI);
  return wrapped <= -EIGEN_PI ? wrapped + 2.0 * EIGEN_PI : wrapped;
}

// Once armed by a started force control, stops it on every way out that has not stopped it
// itself: a best-effort fcStop and fcMonitor(false).
class ForceControlStopper {
 public:
  explicit ForceControlStopper(tarvo::BaseForceControl& force_control)
      : force_control_(force_control) {}
  ~ForceControlStopper() {
    if (armed_) Stop();
  }
  ForceControlStopper(const ForceControlStopper&) = delete;
  ForceControlStopper& operator=(const ForceControlStopper&) = delete;

  // Force control stopped and its monitoring off: true when the controller accepted both.
  bool Stop() {
    armed_ = false;
    std::error_code stop_ec;
    force_control_.fcStop(stop_ec);
    const bool stopped = !VARDEK_EC_FAILED(stop_ec);
    std::error_code monitor_ec;
    force_control_.fcMonitor(false, monitor_ec);
    const bool unmonitored = !VARDEK_EC_FAILED(monitor_ec);
    return stopped && unmonitored;
  }
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }
  bool armed() const { return armed_; }

 private:
  tarvo::BaseForceControl& force_control_;
  bool armed_ = false;
};

// One call of the move, from the start of force control to its stop.
class ForceMove {
 public:
  // `ended` tells, with an ERROR line, whether the operation must end (a stop, an e-stop), and
  // is asked before each force-control setting; `stopped` also whether the arm can no longer
  // take the move, before each sample.
  ForceMove(tarvo::pavlinRobot& robot, tarvo::BaseForceControl& force_control,
            const MachineBase::ForceP2PConfig& config, const TarvoWaits& waits,
            std::function<bool()> ended, std::function<bool()> stopped)
      : robot_(robot),
        force_control_(force_control),
        config_(config),
        waits_(waits),
        ended_(std::move(ended)),
        stopped_(std::move(stopped)),
        with_rotation_(config.force_type == MachineBase::ForceType::cartesian_tool) {}

  // True when the ramp ran to its end and force control stopped, or when neither the force nor
  // the torque is large enough to watch and force control stopped at once.
  bool Press() {
    std::error_code ec;
    force_control_.fcStart(ec);
    {
      const std::lock_guard<std::mutex> lock(control_mutex_);
      stopper_.Arm();
    }
    if (VARDEK_EC_FAILED(ec)) return false;
    if (!Set([this](std::error_code& set_ec) {
          force_control_.setCartesianStiffness(detail::VectorToArray<6>(config_.stiffness), set_ec);
        })) {
      return false;
    }
    if (!ChooseWatchedParts()) {
      const std::lock_guard<std::mutex> lock(control_mutex_);
      if (!stopper_.armed()) return false;
      stopper_.Disarm();
      force_control_.fcStop(ec);
      return !VARDEK_EC_FAILED(ec);
    }
    if (!ReadFlange(start_)) return false;
    const int steps = config_.force_steps;
    const double increment = steps > 0 ? force_norm_ / steps : 0.0;
    for (int step = 0; step < steps; ++step) {
      if (!RunStep(direction_ * (step + 1) * increment)) return false;
    }
    std::this_thread::sleep_for(waits_.force_hold);
    if (stopped_()) return false;
    const std::lock_guard<std::mutex> lock(control_mutex_);
    return stopper_.armed() && stopper_.Stop();
  }

  // A stop on another thread: force control stopped now, once it has started, and nothing set
  // after it.
  void StopNow() {
    const std::lock_guard<std::mutex> lock(control_mutex_);
    if (stopper_.armed()) stopper_.Stop();
  }

 private:
  // The force direction and torque axis, and which of the two parts are watched; false when
  // neither is.
  bool ChooseWatchedParts() {
    const auto force = detail::VectorToArray<6>(config_.force);
    const Eigen::Vector3d f(force[0], force[1], force[2]);
    torque_ = Eigen::Vector3d(force[3], force[4], force[5]);
    force_norm_ = f.norm();
    if (force_norm_ < kForceMoveForceThreshold) {
      VARDEK_INFO("force size {} is to small, ignore", force_norm_);
      force_active_ = false;
    } else {
      direction_ = f / force_norm_;
    }
    const double torque_norm = torque_.norm();
    if (torque_norm < kForceMoveTorqueThreshold) {
      VARDEK_INFO("torque size {} is too small, ignore", torque_norm);
      torque_active_ = false;
    } else {
      torque_axis_ = torque_ / torque_norm;
    }
    return force_active_ || torque_active_;
  }

  // Sends one setting unless the operation has ended, the two under the lock a stop takes.
  template <typename Setting>
  bool Set(Setting&& setting) {
    const std::lock_guard<std::mutex> lock(control_mutex_);
    if (ended_()) return false;
    std::error_code ec;
    setting(ec);
    return !VARDEK_EC_FAILED(ec);
  }

  // The flange in the base frame: its position, and its rotation for a force in the tool frame.
  bool ReadFlange(Eigen::Isometry3d& frame) {
    std::error_code ec;
    const tarvo::CartesianPosition pose =
        robot_.cartPosture(tarvo::CoordinateType::flange_in_base, ec);
    if (VARDEK_EC_FAILED(ec)) return false;
    if (!detail::AllFinite(pose.trans) || !detail::AllFinite(pose.rpy)) {
      VARDEK_ERROR("force p2p flange pose not finite");
      return false;
    }
    frame.setIdentity();
    if (with_rotation_) frame.linear() = detail::RPYToMatrix(pose.rpy[0], pose.rpy[1], pose.rpy[2]);
    frame.translation() = Eigen::Vector3d(pose.trans[0], pose.trans[1], pose.trans[2]);
    return true;
  }

  // Raises the desired force to `force` and samples the flange until the step is done.
  bool RunStep(const Eigen::Vector3d& force) {
    const std::array<double, 6> desired = {force.x(),   force.y(),   force.z(),
                                           torque_.x(), torque_.y(), torque_.z()};
    if (!Set([&](std::error_code& ec) {
          VARDEK_INFO("desire force {} {} {} torque {} {} {}", desired[0], desired[1], desired[2],
                      desired[3], desired[4], desired[5]);
          force_control_.setCartesianDesiredForce(desired, ec);
        })) {
      return false;
    }
    bool force_done = false;
    for (int sample = 0; sample < kForceMoveSamplesPerStep; ++sample) {
      if (stopped_()) return false;
      std::this_thread::sleep_for(waits_.force_sample);
      Eigen::Isometry3d current;
      if (!ReadFlange(current)) return false;
      const Eigen::Isometry3d moved = start_.inverse() * current;
      if (force_active_ && !ForceAdvanced(moved.translation(), force_done)) break;
      if (torque_active_) {
        const Eigen::AngleAxisd turn(Eigen::Quaterniond(moved.rotation()));
        const Eigen::Vector3d rotation = turn.axis() * turn.angle();
        const double value = rotation.dot(torque_axis_);
        VARDEK_INFO("cur rot value is {} rot angle axis {} {} {}", value, rotation.x(),
                    rotation.y(), rotation.z());
        if (std::isnan(last_rotation_)) {
          last_rotation_ = value;
          continue;
        }
        const double unwrapped = last_rotation_ + WrapAngle(value - last_rotation_);
        if (!(unwrapped - kForceMoveRotationProgress > last_rotation_)) break;
        last_rotation_ = unwrapped;
      }
      // A watched torque part ends the step only by stalling.
      if (force_active_ == force_done && !torque_active_) break;
    }
    return true;
  }

  // The travel along the force direction (either way): false when it did not grow enough to
  // go on; `done` once the requested travel is reached.
  bool ForceAdvanced(const Eigen::Vector3d& displacement, bool& done) {
    const double travel = std::abs(direction_.dot(displacement));
    VARDEK_INFO("force direct len {} max len {}", travel, largest_travel_);
    if (!std::isnan(config_.move_distance)) done = travel >= config_.move_distance;
    if (!(travel > largest_travel_ + kForceMoveTravelProgress)) return false;
    largest_travel_ = travel;
    return true;
  }

  tarvo::pavlinRobot& robot_;
  tarvo::BaseForceControl& force_control_;
  const MachineBase::ForceP2PConfig& config_;
  const TarvoWaits& waits_;
  const std::function<bool()> ended_;
  const std::function<bool()> stopped_;
  const bool with_rotation_;
  // Over the stopper and the settings: a stop's StopNow waits for a setting under way.
  std::mutex control_mutex_;
  // Destroyed once no stop reaches the move any more.
  ForceControlStopper stopper_{force_control_};

  Eigen::Vector3d direction_ = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d torque_axis_ = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d torque_ = Eigen::Vector3d::Zero();
  double force_norm_ = 0.0;
  bool force_active_ = true;
  bool torque_active_ = true;
  Eigen::Isometry3d start_ = Eigen::Isometry3d::Identity();
  double largest_travel_ = std::numeric_limits<double>::lowest();
  double last_rotation_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace
}  // namespace force_move

bool MachineTarvo::ForceMoveStopped() {
  if (OperationEnds("force p2p")) return true;
  // A controller's own e-stop stalls the flange, which a step takes for the end of its travel.
  std::error_code ec;
  const tarvo::PowerState power = ReadPowerState(ec);
  if (VARDEK_EC_FAILED(ec) || power != tarvo::PowerState::on) {
    VARDEK_ERROR("force p2p stopped, power state {}", static_cast<int>(power));
    return true;
  }
  std::array<double, 6> joints{};
  if (!AwaitFreshState("force p2p", joints)) {
    VARDEK_ERROR("force p2p stopped, no fresh state");
    return true;
  }
  return false;
}

bool MachineTarvo::MyForceP2P(const ForceP2PConfig& config) {
  if (!force_move::SixFinite(config.force) || !force_move::SixFinite(config.stiffness)) {
    VARDEK_ERROR("force p2p refused, force and stiffness need six finite values, got {} and {}",
                 config.force.size(), config.stiffness.size());
    return false;
  }
  VARDEK_CHECK(FCInit(config.force_type));
  try {
    tarvo::ForceControl_T<6> force_control = robot_->forceControl();
    if (MotionStopRequested("force p2p")) return false;
    force_move::ForceMove move(
        *robot_, force_control, config, waits_, [this] { return OperationEnds("force p2p"); },
        [this] { return ForceMoveStopped(); });
    // A stop ends force control at once, not at the move's next sample.
    SetStopHook([&move] { move.StopNow(); });
    struct HookEnd {
      MachineTarvo& machine;
      ~HookEnd() { machine.SetStopHook({}); }
    } const hook_end{*this};
    return move.Press();
  } catch (const std::exception& e) {
    VARDEK_ERROR("std error: {}", e.what());
    return false;
  }
}

}  // namespace orvis::arm_control::machine::tarvo_machine
