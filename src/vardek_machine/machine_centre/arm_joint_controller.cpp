/*
 * Turns a position or velocity command for six joints into position commands for the driver, one
 * call of update per control period. Each cycle filters the measured velocity, derives a target,
 * follows a trapezoidal plan until its time is up and then steps towards the target, and finally
 * smooths the position and adds a proportional correction. The plan and both filters live in
 * members carried from cycle to cycle. A hold or an invalid state resets them, and the next
 * accepted cycle starts again from the measured joints.
 */
#include "vardek_machine/machine_centre/arm_joint_controller.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace orvis::arm_control::machine::pid {

namespace {

constexpr size_t kJoints = 6;
constexpr double kPi = 3.141592653589793;
constexpr double kMinTargetTime = 0.1;  // s, divisor floor of a position target's velocity
constexpr double kVelocityLead = 0.25;  // share of the planned velocity's lead that is added

double Clamp(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

bool HoldsSix(const std::vector<double>& values) { return values.size() == kJoints; }

}  // namespace

// Only the list lengths are checked, which lets the later loops index without tests and keeps
// min_element off an empty list. dt must not be zero, since limit_acceleration divides by it.
ArmJointController::ArmJointController(const JointConstraints& constraints, double dt)
    : constraints_(constraints), dt_(dt) {
  if (!HoldsSix(constraints.pos_min) || !HoldsSix(constraints.pos_max) ||
      !HoldsSix(constraints.vel_max) || !HoldsSix(constraints.acc_max) ||
      !HoldsSix(constraints.acc_min)) {
    throw std::invalid_argument("joint constraints need six values per list");
  }
}

// The alphas weigh the new value: 1 switches the smoothing off, 0 holds the previous value.
void ArmJointController::set_filter_alpha(double position_alpha, double velocity_alpha) {
  position_alpha_ = Clamp(position_alpha, 0.0, 1.0);
  velocity_alpha_ = Clamp(velocity_alpha, 0.0, 1.0);
}

void ArmJointController::set_loop_kp(double position_kp, double velocity_kp) {
  position_kp_ = Clamp(position_kp, 0.0, 1.0);
  velocity_kp_ = Clamp(velocity_kp, 0.0, 1.0);
}

DriverCmd ArmJointController::update(const UpperCmd& command, const JointState& state) {
  // Thrown before any member changes, so a malformed call leaves the running plan and the filters
  // as they were.
  if (!HoldsSix(command.target) || !HoldsSix(state.positions) || !HoldsSix(state.velocities) ||
      state.joint_ok.size() != kJoints) {
    throw std::invalid_argument("joint command and state need six values per list");
  }
  // A hold skips the state check. Both cases drop the plan and answer mode 1 with valid = false,
  // so motion never resumes from an old plan.
  if (command.hold || !validate_state(state)) {
    reset();
    DriverCmd stop;
    stop.mode = 1;
    stop.valid = false;
    return stop;
  }
  // Priming both filters with the measured state makes the first filtered velocity equal the
  // measured one and prevents a jump from the zeros that reset leaves.
  if (first_cycle_) {
    prev_position_cmd_ = state.positions;
    prev_filtered_velocity_ = state.velocities;
  }
  const std::vector<double> filtered_velocity = lowpass_velocity(state.velocities);
  const Lists target = compute_target(command, state);
  const Lists planned = track_target(target, state, filtered_velocity);
  const std::vector<double> filtered_position = lowpass_position(planned.first);
  DriverCmd answer;
  answer.mode = 0;
  answer.values = pd_output(filtered_position, planned.second, filtered_velocity, state);
  // Comes last because both filters still need the previous cycle's values, and because it ends
  // the first cycle that track_target tests for.
  store_history(filtered_velocity, filtered_position);
  return answer;
}

// The zeros are placeholders: first_cycle_ makes update overwrite them with measured values before
// they are used.
void ArmJointController::reset() {
  reset_history(std::vector<double>(kJoints, 0.0), std::vector<double>(kJoints, 0.0));
}

void ArmJointController::reset_history(const std::vector<double>& positions,
                                       const std::vector<double>& velocities) {
  prev_position_cmd_ = positions;
  prev_filtered_velocity_ = velocities;
  first_cycle_ = true;
  elapsed_ = 0.0;
  duration_ = 0.0;
}

bool ArmJointController::validate_state(const JointState& state) const {
  if (std::find(state.joint_ok.begin(), state.joint_ok.end(), false) != state.joint_ok.end()) {
    std::cerr << "[ArmJointController] 警告：存在故障关节" << std::endl;
    return false;
  }
  for (size_t i = 0; i < kJoints; ++i) {
    if (!std::isfinite(state.positions[i]) || !std::isfinite(state.velocities[i])) {
      std::cerr << "[ArmJointController] 警告：关节" << i + 1 << "存在异常值" << std::endl;
      return false;
    }
  }
  return true;
}

ArmJointController::Lists ArmJointController::compute_target(const UpperCmd& command,
                                                             const JointState& state) const {
  Lists target{std::vector<double>(kJoints, 0.0), std::vector<double>(kJoints, 0.0)};
  auto& [positions, velocities] = target;
  if (command.mode == 0) {
    positions = command.target;
    for (size_t i = 0; i < kJoints; ++i) {
      // The remaining distance is spread over the length of the last plan: 0.1 rad with a plan of
      // 2 s asks for 0.05 rad/s. After a reset duration_ is 0, and the floor prevents a division
      // by zero.
      velocities[i] = (positions[i] - state.positions[i]) / std::max(duration_, kMinTargetTime);
    }
  } else if (command.mode == 1) {
    velocities = command.target;
    clamp_velocity(velocities);
    for (size_t i = 0; i < kJoints; ++i) {
      // A velocity target becomes the position reached after one period, held within the joint's
      // limits.
      positions[i] = Clamp(state.positions[i] + dt_ * velocities[i], constraints_.pos_min[i],
                           constraints_.pos_max[i]);
    }
  }
  return target;
}

// The first cycle fixes the plan's start and goal. Later targets do not alter a running plan; they
// take effect once its duration has passed, or after a reset.
ArmJointController::Lists ArmJointController::track_target(
    const Lists& target, const JointState& state, const std::vector<double>& filtered_velocity) {
  if (first_cycle_) {
    plan_start_ = state.positions;
    plan_goal_ = target.first;
    elapsed_ = 0.0;
    // Called for its side effect, with the result discarded: duration_ must be known before the
    // comparison below. A goal equal to the start gives duration 0 and goes straight to tracking.
    plan_trapezoid(0.0, filtered_velocity);  // sets the plan's duration
  }
  if (duration_ <= elapsed_) {
    Lists tracked = target;
    auto& [positions, velocities] = tracked;
    clamp_velocity(velocities);
    // Acceleration is measured against the filtered velocity, and the positions are then rebuilt
    // from the limited velocities, so the two lists agree.
    limit_acceleration(velocities, filtered_velocity);
    for (size_t i = 0; i < kJoints; ++i) {
      positions[i] = Clamp(state.positions[i] + dt_ * velocities[i], constraints_.pos_min[i],
                           constraints_.pos_max[i]);
    }
    return tracked;
  }
  Lists planned = plan_trapezoid(elapsed_, filtered_velocity);
  // Advanced after sampling, so the first cycle returns the plan at time 0, its start.
  elapsed_ += dt_;
  return planned;
}

// Every joint runs its own profile under the smallest speed and acceleration limits; the plan
// lasts as long as the longest profile.
ArmJointController::Lists ArmJointController::plan_trapezoid(
    double t, const std::vector<double>& filtered_velocity) {
  const double V = *std::min_element(constraints_.vel_max.begin(), constraints_.vel_max.end());
  const double A = *std::min_element(constraints_.acc_max.begin(), constraints_.acc_max.end());
  Lists planned{std::vector<double>(kJoints, 0.0), std::vector<double>(kJoints, 0.0)};
  auto& [positions, velocities] = planned;
  duration_ = 0.0;
  for (size_t i = 0; i < kJoints; ++i) {
    const double distance = std::fabs(plan_goal_[i] - plan_start_[i]);
    const double sign = plan_goal_[i] - plan_start_[i] > 0.0 ? 1.0 : -1.0;
    double ramp;    // acceleration time
    double cruise;  // time at the peak speed
    double peak;
    // V²/A is the distance needed to reach V and stop again. With V = 1 and A = 2 it is 0.5: a
    // move of 1.5 ramps for 0.5 s and cruises for 1 s, 2 s in total. A move of 0.125 never reaches
    // V; it ramps for 0.25 s to a peak of 0.5.
    if (distance >= V * V / A) {
      ramp = V / A;
      cruise = (distance - V * V / A) / V;
      peak = V;
    } else {
      ramp = std::sqrt(distance / A);
      cruise = 0.0;
      peak = A * ramp;
    }
    const double total = 2.0 * ramp + cruise;
    duration_ = std::max(duration_, total);

    double position;
    double velocity;
    if (t <= ramp) {
      velocity = sign * A * t;
      position = plan_start_[i] + sign * 0.5 * A * t * t;
    } else if (t <= ramp + cruise) {
      velocity = sign * peak;
      position = plan_start_[i] + sign * (0.5 * A * ramp * ramp + peak * (t - ramp));
    } else if (t <= total) {
      // The braking phase is computed backwards from the goal, so it ends exactly there, at zero
      // speed. Joints with shorter profiles then wait at their goals.
      const double remaining = total - t;
      velocity = sign * A * remaining;
      position = plan_goal_[i] - sign * 0.5 * A * remaining * remaining;
    } else {
      velocity = 0.0;
      position = plan_goal_[i];
    }
    // Adds a quarter of the velocity lag: planned 0.4 with filtered 0.2 gives 0.45.
    velocities[i] = velocity + kVelocityLead * (velocity - filtered_velocity[i]);
    positions[i] = Clamp(position, constraints_.pos_min[i], constraints_.pos_max[i]);
  }
  return planned;
}

void ArmJointController::clamp_velocity(std::vector<double>& velocity) const {
  for (size_t i = 0; i < kJoints; ++i) {
    velocity[i] = Clamp(velocity[i], -constraints_.vel_max[i], constraints_.vel_max[i]);
  }
}

// Cuts the change of one period, with acc_min as the signed lower bound. With dt = 0.01 and
// acc_max = 5, a step from 0.2 to 1.0 ends at 0.25. The final clamp is needed because the
// reference itself may exceed the speed limit.
void ArmJointController::limit_acceleration(std::vector<double>& velocity,
                                            const std::vector<double>& reference) const {
  for (size_t i = 0; i < kJoints; ++i) {
    const double acceleration = (velocity[i] - reference[i]) / dt_;
    if (acceleration > constraints_.acc_max[i]) {
      velocity[i] = reference[i] + constraints_.acc_max[i] * dt_;
    } else if (acceleration < constraints_.acc_min[i]) {
      velocity[i] = reference[i] + constraints_.acc_min[i] * dt_;
    }
    velocity[i] = Clamp(velocity[i], -constraints_.vel_max[i], constraints_.vel_max[i]);
  }
}

std::vector<double> ArmJointController::lowpass_velocity(
    const std::vector<double>& measured) const {
  std::vector<double> filtered(kJoints);
  for (size_t i = 0; i < kJoints; ++i) {
    filtered[i] =
        velocity_alpha_ * measured[i] + (1.0 - velocity_alpha_) * prev_filtered_velocity_[i];
  }
  return filtered;
}

std::vector<double> ArmJointController::lowpass_position(const std::vector<double>& planned) const {
  std::vector<double> filtered(kJoints);
  for (size_t i = 0; i < kJoints; ++i) {
    filtered[i] = position_alpha_ * planned[i] + (1.0 - position_alpha_) * prev_position_cmd_[i];
  }
  return filtered;
}

// Adds the position and velocity errors to the smoothed position. With both gains 0.5 and dt =
// 0.01, position 0.50 against a measured 0.48 and velocity 0.4 against 0.2 give 0.50 + 0.01 +
// 0.001 = 0.511. The result is bounded by ±π, not by the joint limits.
std::vector<double> ArmJointController::pd_output(const std::vector<double>& filtered_position,
                                                  const std::vector<double>& planned_velocity,
                                                  const std::vector<double>& filtered_velocity,
                                                  const JointState& state) const {
  std::vector<double> out(kJoints);
  for (size_t i = 0; i < kJoints; ++i) {
    out[i] =
        Clamp(filtered_position[i] + position_kp_ * (filtered_position[i] - state.positions[i]) +
                  velocity_kp_ * (planned_velocity[i] - filtered_velocity[i]) * dt_,
              -kPi, kPi);
  }
  return out;
}

// Keeps the smoothed position rather than pd_output's result, so the correction does not build up
// from cycle to cycle.
void ArmJointController::store_history(const std::vector<double>& filtered_velocity,
                                       const std::vector<double>& filtered_position) {
  prev_filtered_velocity_ = filtered_velocity;
  prev_position_cmd_ = filtered_position;
  first_cycle_ = false;
}

}  // namespace orvis::arm_control::machine::pid
