// Per-cycle joint controller of the six-axis arm. After a reset it follows a trapezoidal velocity
// profile from the measured joints to the target; once the profile has run out it tracks the
// target under velocity and acceleration limits. The output is low-pass filtered, corrected by
// a proportional term and limited to [−π, π].
#pragma once

#include <utility>
#include <vector>

namespace orvis::arm_control::machine::pid {

// Limits per joint.
struct JointConstraints {
  std::vector<double> pos_min = std::vector<double>(6, -3.141592653589793);  // rad
  std::vector<double> pos_max = std::vector<double>(6, 3.141592653589793);   // rad
  std::vector<double> vel_max = std::vector<double>(6, 5.0);                 // rad/s
  std::vector<double> acc_max = std::vector<double>(6, 10.0);                // rad/s²
  std::vector<double> acc_min = std::vector<double>(6, -10.0);               // rad/s²
};

// The command from above.
struct UpperCmd {
  int mode = 0;  // 0 position target, 1 velocity target
  std::vector<double> target = std::vector<double>(6, 0.0);
  bool hold = false;  // asks for the stop answer
};

// The measured joint state.
struct JointState {
  std::vector<double> positions = std::vector<double>(6, 0.0);   // rad
  std::vector<double> velocities = std::vector<double>(6, 0.0);  // rad/s
  std::vector<bool> joint_ok = std::vector<bool>(6, true);
};

// The answer: joint positions to send this cycle.
struct DriverCmd {
  int mode = 0;                                              // 0 normal cycle, 1 stop answer
  std::vector<double> values = std::vector<double>(6, 0.0);  // rad
  bool valid = true;
};

class ArmJointController {
 public:
  ArmJointController(const JointConstraints& constraints, double dt);

  // Filter coefficients of the planned position and of the measured velocity, each clamped to
  // [0, 1].
  void set_filter_alpha(double position_alpha, double velocity_alpha);
  // Gains of the position and velocity corrections, each clamped to [0, 1].
  void set_loop_kp(double position_kp, double velocity_kp);

  // One control cycle. A hold, a faulty joint or a non-finite measurement answers mode 1, six
  // zeros, not valid, and resets the controller, so that the next cycle plans afresh.
  DriverCmd update(const UpperCmd& command, const JointState& state);

  void reset();
  void reset_history(const std::vector<double>& positions, const std::vector<double>& velocities);

 private:
  using Lists = std::pair<std::vector<double>, std::vector<double>>;  // positions, velocities

  bool validate_state(const JointState& state) const;
  Lists compute_target(const UpperCmd& command, const JointState& state) const;
  Lists track_target(const Lists& target, const JointState& state,
                     const std::vector<double>& filtered_velocity);
  Lists plan_trapezoid(double t, const std::vector<double>& filtered_velocity);
  void clamp_velocity(std::vector<double>& velocity) const;
  void limit_acceleration(std::vector<double>& velocity,
                          const std::vector<double>& reference) const;
  std::vector<double> lowpass_velocity(const std::vector<double>& measured) const;
  std::vector<double> lowpass_position(const std::vector<double>& planned) const;
  std::vector<double> pd_output(const std::vector<double>& filtered_position,
                                const std::vector<double>& planned_velocity,
                                const std::vector<double>& filtered_velocity,
                                const JointState& state) const;
  void store_history(const std::vector<double>& filtered_velocity,
                     const std::vector<double>& filtered_position);

  JointConstraints constraints_;
  double dt_;
  double position_alpha_ = 0.15;
  double velocity_alpha_ = 0.2;
  double position_kp_ = 0.6;
  double velocity_kp_ = 0.3;
  bool first_cycle_ = true;
  double elapsed_ = 0.0;   // s into the plan
  double duration_ = 0.0;  // s, of the current or last plan
  std::vector<double> plan_start_;
  std::vector<double> plan_goal_;
  std::vector<double> prev_filtered_velocity_ = std::vector<double>(6, 0.0);
  std::vector<double> prev_position_cmd_ = std::vector<double>(6, 0.0);
};

}  // namespace orvis::arm_control::machine::pid
