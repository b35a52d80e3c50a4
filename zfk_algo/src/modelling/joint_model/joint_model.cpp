/*
 * Turns motor and gearbox data into a torque-speed envelope at the joint's output, then tests
 * torques against it. The JointEffort constructor works in sequence: scaled torques, slopes,
 * speeds, the crossing of the two falling lines, and last the drive's cap, which changes the peak
 * values the earlier steps read. JointModel holds the result beside its position limits.
 */
#include "modelling/joint_model/joint_model.h"

#include <cmath>

#include <kdl/utilities/utility.h>

#include "modelling/model_log.h"

namespace Model {
namespace {

// Below this the peak and rated lines are taken as parallel: they never cross.
constexpr double kParallelSlopes = 1e-12;

// Output-side speed in rad/s of a motor speed in rpm behind a gearbox of |ratio|.
double OutputSpeed(double rpm, double abs_ratio) {
  return rpm / 60.0 * (KDL::PI + KDL::PI) / abs_ratio;
}

// Slope in N·m per rad/s at the output of a motor torque drop over a motor speed span (rpm).
double OutputSlope(double torque_drop, double speed_span_rpm, double ratio) {
  // The ratio enters twice, so its sign cancels and the slope grows with its square: a drop of 1
  // N·m over 60 rpm at ratio 10 gives 100 / 2π, about 15.9.
  return torque_drop * ratio / ((speed_span_rpm / 60.0 * (KDL::PI + KDL::PI)) / ratio);
}

}  // namespace

JointEffort::JointEffort(const MotorData& motor_data, const DriveData& drive_data)
    : motor(motor_data), drive(drive_data) {
  // Truncates toward zero, so -50.9 becomes -50; every output torque, slope and speed below uses
  // this integer.
  ratio = static_cast<int32_t>(drive.gear_ratio);
  const double r = ratio;
  const double abs_r = std::fabs(r);
  direction = ratio > 0 ? 1.0 : -1.0;

  stall_output_torque = motor.stall_torque * abs_r;
  rated_output_torque = motor.rated_torque * abs_r;
  peak_output_torque = motor.peak_torque * abs_r;

  if (motor.rated_torque != motor.stall_torque) {
    k0 = OutputSlope(motor.stall_torque - motor.rated_torque, motor.rated_speed, r);
  }
  // Equal speeds would divide by zero; the slope then keeps its default of 0, a flat line.
  if (motor.rated_speed != motor.max_speed) {
    k1 = OutputSlope(motor.rated_torque - motor.rated_torque_at_max_speed,
                     static_cast<double>(motor.max_speed) - motor.rated_speed, r);
  }
  if (motor.max_speed != motor.peak_corner_speed) {
    k2 = OutputSlope(motor.peak_torque - motor.peak_torque_at_max_speed,
                     static_cast<double>(motor.max_speed) - motor.peak_corner_speed, r);
  }

  corner_speed = OutputSpeed(motor.peak_corner_speed, abs_r);
  further_speed = OutputSpeed(motor.further_speed, abs_r);
  rated_speed = OutputSpeed(motor.rated_speed, abs_r);

  // Where the falling peak line meets 1.5 times the falling rated line.
  const double divisor = k2 - 1.5 * k1;
  if (1.5 * k1 > k2 + 0.001 ||
      motor.peak_torque_at_max_speed > 1.5 * motor.rated_torque_at_max_speed ||
      std::fabs(divisor) < kParallelSlopes) {
    crossing_speed = OutputSpeed(motor.max_speed, abs_r);
  } else {
    // Solves peak - k2·(v - corner) = 1.5·(rated - k1·(v - rated_speed)) for v. With peak 300, k2
    // 16, rated 100, k1 4 and both speeds 10, v = 250 / 10 = 25, where both sides are 60.
    crossing_speed = (k2 * corner_speed + peak_output_torque - 1.5 * k1 * rated_speed -
                      1.5 * rated_output_torque) /
                     divisor;
  }

  // The drive caps the peak output torque, but never below 1.1 times the stall torque.
  if (drive.output_torque_limit < peak_output_torque - 0.001) {
    const double capped = 1.1 * stall_output_torque > drive.output_torque_limit
                              ? 1.1 * stall_output_torque
                              : drive.output_torque_limit;
    // The falling line is still above the cap at maximum speed, so the capped curve is flat
    // throughout.
    if (0.001 + motor.peak_torque_at_max_speed * abs_r > capped) {
      k2 = 0.0;
    } else if (k2 != 0.0) {
      // Slides the corner along the unchanged falling line to the cap: from 300 to 260 at slope 16
      // adds 2.5 rad/s. This needs the uncapped peak, so it precedes the assignment below.
      corner_speed += (peak_output_torque - capped) / k2;
    }
    peak_output_torque = capped;
  }

  drive_speed = OutputSpeed(drive.drive_speed, abs_r);
}

JointModel::JointModel(const std::string& name, const JointKinematicLimits& limits)
    : limits_(limits), name_(name) {}

JointModel::JointModel(const std::string& name, const JointEffort& effort,
                       const std::pair<double, double>& effort_parameters,
                       const JointKinematicLimits& limits)
    : limits_(limits),
      effort_(effort),
      name_(name),
      has_effort_(true),
      effort_parameters_(effort_parameters) {}

bool JointModel::SetSoftUpperPos(double value) {
  if (value > limits_.max_pos_allowed) {
    MODEL_LOG << "SetValue = " << value << ", max_pos_allowed = " << limits_.max_pos_allowed
              << "\n";
    return false;
  }
  limits_.max_pos = value;
  return true;
}

bool JointModel::SetSoftLowerPos(double value) {
  if (value < limits_.min_pos_allowed) {
    MODEL_LOG << "SetValue = " << value << ", min_pos_allowed = " << limits_.min_pos_allowed
              << "\n";
    return false;
  }
  limits_.min_pos = value;
  return true;
}

// The two lines meet at rated speed, where the stall line has dropped to the rated torque. The
// comparison is strict, so a torque equal to the remaining margin fails.
bool JointModel::IsTrqWithinRatedCurve(double speed, double torque, double offset) const {
  const double available =
      speed > effort_.rated_speed
          ? effort_.rated_output_torque - effort_.k1 * (speed - effort_.rated_speed)
          : effort_.stall_output_torque - effort_.k0 * speed;
  return available - offset > std::fabs(torque);
}

// Flat up to the corner, then falling: with peak 300, corner 10 and k2 16, speed 15 leaves 220,
// and an offset of 20 requires |torque| below 200.
bool JointModel::IsTrqWithinPeakCurve(double speed, double torque, double offset) const {
  double available = effort_.peak_output_torque;
  if (speed > effort_.corner_speed) available -= effort_.k2 * (speed - effort_.corner_speed);
  return available - offset > std::fabs(torque);
}

}  // namespace Model
