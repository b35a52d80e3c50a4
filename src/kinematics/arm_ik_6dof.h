// Analytic forward and inverse kinematics of the six-axis arm on a standard DH table.
//
// Thread safety: no locks. Forward kinematics only read the object; every inverse-kinematics
// call writes the target pose, so one instance must never serve two solves at once, nor a solve
// while setDHParams runs. Give each user its own instance.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <optional>
#include <utility>
#include <vector>

constexpr double deg2rad(double value) { return (3.141592653589793 * value) / 180; }
constexpr double rad2deg(double value) { return (180 * value) / 3.141592653589793; }

class ArmIK6DOF {
 public:
  // Lengths in metres, twists in radians. Joint 6 has an offset only.
  struct DHParams {
    double d1 = 0.328;
    double a1 = 0.0;
    double alpha1 = -1.5707963267948966;
    double d2 = 0.0;
    double a2 = 0.4;
    double alpha2 = 3.141592653589793;
    double d3 = 0.0;
    double a3 = -0.05;
    double alpha3 = -1.5707963267948966;
    double d4 = 0.4;
    double a4 = 0.0;
    double alpha4 = 1.5707963267948966;
    double d5 = -0.136;
    double a5 = 0.0;
    double alpha5 = -1.5707963267948966;
    double d6 = 0.10350000000000001;
  };

  // Radians, lower then upper limit of each joint.
  struct JointLimits {
    double q1_min = -6.283185307179586;
    double q1_max = 6.283185307179586;
    double q2_min = -2.792526803190927;
    double q2_max = 2.6179938779914944;
    double q3_min = -2.9670597283903604;
    double q3_max = 2.443460952792061;
    double q4_min = -6.283185307179586;
    double q4_max = 6.283185307179586;
    double q5_min = -3.141592653589793;
    double q5_max = 3.141592653589793;
    double q6_min = -6.283185307179586;
    double q6_max = 6.283185307179586;
  };

  struct JointSolution {
    double q1 = 0.0;
    double q2 = 0.0;
    double q3 = 0.0;
    double q4 = 0.0;
    double q5 = 0.0;
    double q6 = 0.0;

    Eigen::VectorXd toVector() const;
    // Leaves std::cout in fixed notation with precision 4.
    void print(bool radians) const;
  };

  ArmIK6DOF() = default;
  ArmIK6DOF(const DHParams& params, const JointLimits& limits);

  // Copies the six lengths the solver uses (d1, a2, a3, d4, d5, d6); the fixed structure of
  // the table stays as it is.
  void setDHParams(const DHParams& params);
  void setJointLimits(const JointLimits& limits);
  // Sampling step of joint 4 in the full search, in degrees within (0, 10].
  void setSearchStep(double degrees);
  // Bound of the solution checks, within (0, 0.1].
  void setTolerance(double tolerance);

  DHParams getDHParams() const { return dh_params_; }
  JointLimits getJointLimits() const { return joint_limits_; }
  Eigen::Matrix4d getTargetPose() const { return target_pose_; }

  // Throws std::invalid_argument unless the last row is 0 0 0 1; the rotation is not examined.
  void setTargetPose(const Eigen::Matrix4d& pose);
  void setTargetPose(const Eigen::Vector3d& position, const Eigen::Matrix3d& rotation);
  void setTargetPose(const Eigen::Vector3d& position, const Eigen::Quaterniond& orientation);
  bool isHomogeneousTransform(const Eigen::Matrix4d& pose) const;

  Eigen::Matrix4d dhTransform(double theta, double d, double a, double alpha) const;
  Eigen::Matrix4d computeFk(double q1, double q2, double q3, double q4, double q5, double q6) const;
  // False, with pose untouched, unless q holds six values.
  bool tarvoKinematicsFk(const std::vector<double>& q, Eigen::Matrix4d& pose) const;
  Eigen::Matrix4d solutionFk(const JointSolution& s) const;
  // Frobenius norm of the difference between the solution's pose and the target.
  double solutionError(const JointSolution& s) const;

  // Local solve around the seed in q (six finite values). On true, q holds the solution with the
  // seed's whole turns kept; on false, q holds the seed. Throws std::invalid_argument for a pose
  // that is not a 4x4 homogeneous transform.
  bool tarvoKinematicsIK_Fast(const Eigen::MatrixXd& pose, std::vector<double>& q);
  // Full search over the whole turn of joint 4; appends every distinct solution. Throws like
  // tarvoKinematicsIK_Fast.
  bool kinematicsIK_All(const Eigen::MatrixXd& pose, std::vector<std::vector<double>>& solutions);

 private:
  using Bracket = std::pair<double, double>;
  using Seed = std::array<double, 6>;

  // Joint 1 and the arm angles for one value of joint 4.
  struct ArmAngles {
    double q1 = 0.0;
    double gamma = 0.0;  // shoulder
    double delta = 0.0;  // gamma + beta, normalised
    double beta = 0.0;   // elbow
    double residual = 0.0;
  };

  bool solveArmAngles(int flag1, int flag2, double phi, ArmAngles& angles) const;
  bool scanJoint4(int flag1, int flag2, double low, double high, double step,
                  std::vector<Bracket>& brackets) const;
  bool bisectValidBoundary(int flag1, int flag2, double phi_bad, double phi_good, double& boundary,
                           double& residual) const;
  bool refineJoint4(int flag1, int flag2, double phi_low, double phi_high, ArmAngles& angles,
                    double& phi) const;
  double checkWristCentre(double q1, double gamma, double beta, double phi) const;
  double checkJoint5(double beta, double phi, double q5, double q1) const;
  double checkJoint6(double beta, double phi, double q1, double q6) const;
  std::vector<JointSolution> solveWrist(double q1, double gamma, double delta, double beta,
                                        double phi) const;
  bool withinJointLimits(const JointSolution& s) const;
  std::vector<JointSolution> removeDuplicates(const std::vector<JointSolution>& candidates) const;
  std::vector<JointSolution> collectCandidates(double low, double high, double step) const;
  std::optional<JointSolution> solveNearest(const Seed& seed) const;
  std::vector<JointSolution> solveAll() const;
  void requireTargetSet() const;

  static double normalizeAngle(double angle);
  static double splitAngle(double angle, double& turns);

  DHParams dh_params_;
  JointLimits joint_limits_;
  Eigen::Matrix4d target_pose_ = Eigen::Matrix4d::Zero();
  double epsilon_ = 1e-8;
  double tolerance_ = 0.01;
  double root_tolerance_ = 1e-4;
  double search_step_ = deg2rad(0.5);
  double local_search_step_ = deg2rad(0.3);
};
