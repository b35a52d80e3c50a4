// Records shared by the robot model library: the kind of arm, its dimensions, the target of an
// inverse-kinematics request, a payload, and the limits and drive envelope of one joint.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <kdl/frames.hpp>

namespace Model {

// Kind of arm; it chooses the position IK solver, the DH lengths, the singularity rules and
// the linear-dynamics variant. Other values are valid and mean an arm without those choices.
enum MechUnitType : int {
  kSphericalWrist6 = 1,
  kOffsetWrist6 = 2,
  kScara4 = 4,
  kArmAngle7 = 9,
  kCollaborative6 = 10,
  kLinearFirstAxis = 11,
  kMechUnit13 = 13,
  kMechUnit14 = 14,
  kMechUnit15 = 15,
  kGeneral6 = 16,
  kGeneral6WithoutDh = 17,
};

// Up to eight translations (x, y, z in metres): entries 3k..3k+2 lead from the tip of chain
// segment k-1 to the tip of segment k in the zero position, segment 0 being the fixed base.
using RobDimensions = std::array<double, 24>;

// Joint limits in rad, rad/s, rad/s² and rad/s³; zero when default-constructed.
struct JointKinematicLimits {
  double min_pos_allowed = 0.0;  // hard lower position limit
  double max_pos_allowed = 0.0;  // hard upper position limit
  double min_pos = 0.0;          // soft lower position limit
  double max_pos = 0.0;          // soft upper position limit
  double max_vel = 0.0;
  double max_acc = 0.0;
  double max_jerk = 0.0;
};

// Torque-speed envelope of one joint drive (motor and gearbox), at the output side.
class JointEffort {
 public:
  // Motor side: torques in N·m, speeds in rpm.
  struct MotorData {
    double peak_torque = 0.0;
    double rated_torque = 0.0;
    double stall_torque = 0.0;
    int32_t rated_speed = 0;
    int32_t max_speed = 0;
    double rated_torque_at_max_speed = 0.0;
    double peak_torque_at_max_speed = 0.0;
    int32_t peak_corner_speed = 0;
    int32_t further_speed = 0;
  };
  struct DriveData {
    double gear_ratio = 0.0;
    double output_torque_limit = 0.0;  // N·m
    double reserved_a = 0.0;
    double drive_speed = 0.0;  // rpm
    double reserved_b = 0.0;
  };

  // All zero.
  JointEffort() = default;
  JointEffort(const MotorData& motor, const DriveData& drive);
  virtual ~JointEffort() = default;
  JointEffort(const JointEffort&) = default;
  JointEffort& operator=(const JointEffort&) = default;

  MotorData motor;
  DriveData drive;
  // Output torques, N·m.
  double stall_output_torque = 0.0;
  double rated_output_torque = 0.0;
  double peak_output_torque = 0.0;
  // Slopes of the falling lines, N·m per rad/s: stall to rated, rated curve, peak curve.
  double k0 = 0.0;
  double k1 = 0.0;
  double k2 = 0.0;
  // Output speeds, rad/s.
  double rated_speed = 0.0;
  double corner_speed = 0.0;
  double crossing_speed = 0.0;
  double further_speed = 0.0;
  double drive_speed = 0.0;
  double direction = 0.0;  // +1 or -1, the sign of the gear ratio
  int32_t ratio = 0;       // gear ratio truncated to an integer
};

// One joint: limits, drive envelope and name.
class JointModel {
 public:
  // Without a drive envelope: the effort is all zero.
  JointModel(const std::string& name, const JointKinematicLimits& limits);
  // `effort_parameters` are kept with the joint; the library reads neither.
  JointModel(const std::string& name, const JointEffort& effort,
             const std::pair<double, double>& effort_parameters,
             const JointKinematicLimits& limits);
  virtual ~JointModel() = default;
  JointModel(const JointModel&) = default;
  JointModel& operator=(const JointModel&) = default;

  const JointKinematicLimits& GetLimits() const { return limits_; }
  const JointEffort& GetEffort() const { return effort_; }
  const std::string& GetName() const { return name_; }
  bool HasEffort() const { return has_effort_; }
  const std::pair<double, double>& GetEffortParameters() const { return effort_parameters_; }

  // Soft limits within the hard ones (a value on the hard limit is accepted); a refused value
  // is logged and changes nothing.
  bool SetSoftUpperPos(double value);
  bool SetSoftLowerPos(double value);
  void SetMaxJerk(double value) { limits_.max_jerk = value; }

  // Whether |torque| lies below the available torque less `offset` at the signed output speed.
  bool IsTrqWithinRatedCurve(double speed, double torque, double offset) const;
  bool IsTrqWithinPeakCurve(double speed, double torque, double offset) const;

 private:
  JointKinematicLimits limits_;
  JointEffort effort_;
  std::string name_;
  bool has_effort_ = false;
  std::pair<double, double> effort_parameters_{0.0, 0.0};
};

}  // namespace Model

// Target of an inverse-kinematics request: the flange frame and, for the seven-axis arm, the
// arm angle.
struct GeneralizedFrame {
  GeneralizedFrame(const KDL::Frame& frame, double psi) : m_frame(frame), m_psi(psi) {}

  KDL::Frame m_frame;
  double m_psi;
};

// A payload: mass (kg), centre of mass (m), first moment (mass times centre of mass) and the
// inertia about the centre of mass (Ixx, Iyy, Izz, Ixy, Ixz, Iyz in kg·m²).
struct LoadInertia {
  LoadInertia(const double& mass, const KDL::Vector& cog)
      : m_mass(mass), m_cog(cog), m_first_moment(mass * cog) {}

  void SetInetia(double ixx, double iyy, double izz, double ixy, double ixz, double iyz) {
    m_inertia = {ixx, iyy, izz, ixy, ixz, iyz};
  }

  double m_mass;
  KDL::Vector m_cog;
  KDL::Vector m_first_moment;
  std::array<double, 6> m_inertia{};
};
