// Admittance controller of force-controlled trajectories: its configuration, the records that
// its caller fills in every control cycle, and the controller itself.
//
// A controller serves one trajectory. It is built and prepared (SetSaveDebug,
// zeroDriftCalibration, setInitialPose) before the real-time loop starts; then every cycle runs
// setDirectionalStiffnessAndDamping, updateData and computeAdmittance. It takes no lock: one
// thread at a time uses it. Operations answer 0 for success and a negative value for failure.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kinematics/kdl_solver.h"

namespace orvis::arm_control::machine::force_control {

class JointArrayWriter;

class admittanceControl {
 public:
  using Vector6f = Eigen::Matrix<float, 6, 1>;
  using Matrix6f = Eigen::Matrix<float, 6, 6>;

  // Frame in which the force direction, stiffness and damping are given.
  enum CoordinateType { TOOL = 1, BASE = 3 };

  // One tool that can be mounted.
  struct ToolPara {
    uint32_t id = 0;
    std::string tool_name;
    std::vector<float> tool_com;  // centre of mass x, y, z in metres, sensor frame
    float tool_mass = 0.0f;       // kg
  };

  struct AdmittanceControlConfig {
    std::vector<float> stiffness_vec;  // x, y, z (N/m), then rotations (N·m/rad)
    std::vector<float> dumping_vec;    // N·s/m, then N·m·s/rad
    std::vector<float> mass = std::vector<float>(6, 1.0f);  // kg, then kg·m²
    // Sensor on the flange: x, y, z (m), then yaw, pitch, roll (rad) of Rz·Ry·Rx.
    std::vector<float> sensor_pose = {0.0f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f};
    Vector6f force_sensor_offset = Vector6f::Zero();
    std::vector<double> reserved_vec = std::vector<double>(6, 8.72);
    double reserved_value = (1.0 / (2.0 * 3.141592653589793)) / 0.01;
    std::map<uint32_t, ToolPara> tool_list;  // keyed by tool id
    bool use_cmd_output = false;             // send the commanded joints unchanged
  };

  // Measured state of one control cycle.
  struct StateInfo {
    std::vector<double> joints;                // rad
    Vector6f sensor_force = Vector6f::Zero();  // F (N), then T (N·m), sensor axes
  };

  // Command of one control cycle.
  struct CmdInfo {
    std::vector<float> joints;            // rad
    std::vector<float> dumping;           // along, then across the force direction
    std::vector<float> stiff;             // along, then across the force direction
    std::vector<float> cat_force_torque;  // the first three give the wanted force
    int32_t tool_id = 0;
  };

  // ---- Configuration and lifecycle ------------------------------------------------------

  // Installs the built-in gains and kinematic table (reading the arm's URDF; a missing
  // description package throws), then takes `config`. A refused configuration is logged and
  // keeps the built-in gains; such a controller refuses to calibrate.
  explicit admittanceControl(AdmittanceControlConfig config);
  // Writes the debug recordings that exist.
  ~admittanceControl();
  admittanceControl(const admittanceControl&) = delete;
  admittanceControl& operator=(const admittanceControl&) = delete;

  void ResetParam();
  // 0 when taken, -3 when refused (gain list sizes, a mass entry that is not positive and
  // finite, a sensor pose of fewer than six values).
  int loadFromConfig(const AdmittanceControlConfig& config);

  // Debug recordings are made only while this is on.
  void SetSaveDebug(bool on);

  // ---- Wrench processing ----------------------------------------------------------------

  // Zero offset of the sensor: the mean of the samples with the tool's weight at `joints`
  // removed. -1 for a refused configuration, a tool without an entry or an all-zero sample.
  int zeroDriftCalibration(std::array<Vector6f, 10>& samples, const std::vector<double>& joints,
                           int tool_id);
  void setInitialPose(const std::vector<float>& joints);
  // Brings in the cycle's joints and wrench: the external wrench in base axes is the sample
  // plus the wanted force, without the tool's weight and the offset. 1 when the tool has no
  // entry (the wrench then stays in sensor axes, uncompensated).
  int updateData(const StateInfo& state, const CmdInfo& command);

  // filter_type 0: moving average, 1: low pass; -1 for any other.
  int filtering(Vector6f& wrench, unsigned int filter_type);
  int movingAverageFilter(Vector6f& value);
  int lowPassFilter(Vector6f& value);
  int anchorPoseFilter(Eigen::Vector3f& value);

  Vector6f removeToolGravity(const Vector6f& wrench, const Eigen::Matrix4f& T_sensor_to_base,
                             const std::vector<float>& com, float mass,
                             const Eigen::Vector3f& gravity);
  Vector6f transformSensorToBase(const Vector6f& wrench, const Eigen::Matrix4f& T_sensor_to_base);
  int contactDetect(const Eigen::Vector3f& force);

  // ---- Admittance law -------------------------------------------------------------------

  // One step of period `dt` (at least 0.001 s): `joints` receives the six joint targets.
  // -1, `joints` unchanged, for a refused period; -1, `joints` empty, when the target is not
  // finite or the solver does not converge (unless the commanded joints are sent).
  int computeAdmittance(float& dt, std::vector<double>& joints);

  Vector6f LimitTwist(const Vector6f& twist, float limit);
  // Each solution, then a copy with the sixth joint one turn the other way.
  std::vector<std::vector<double>> AddSolution(const std::vector<std::vector<double>>& solutions);
  // The solution nearest `reference` in summed absolute differences; empty for no solutions.
  std::vector<double> findClosestIkSolution(const std::vector<std::vector<double>>& solutions,
                                            const std::vector<float>& reference);

  // ---- Directional stiffness and damping ------------------------------------------------

  // -1 when `dir` is zero; stiffness outside [0, 1000] is logged and used.
  int setDirectionalStiffnessAndDamping(CoordinateType type, const Eigen::Vector3f& dir,
                                        float k_dir, float k_perp, float d_dir, float d_perp);
  // Ramps the damping towards the contact pair while the force varies, back otherwise.
  int updateForceDamping(const Eigen::Vector3f& force);

  // ---- Log lines of labelled values (INFO; nothing is formatted below that level) -------
  // Defined in admittance_log.h.

  // "<label>: v0, v1, ..., " for a vector.
  template <typename T>
  void vardekLogInfoStd(std::string label, const T& values);
  // "<label>:\n" followed by the value as Eigen prints it.
  template <typename T>
  void vardekLogInfoEigen(std::string label, const T& value);

  // ---- Read-only view of the gains ------------------------------------------------------

  const Matrix6f& GetMInv() const { return M_inv_; }
  const Matrix6f& GetK() const { return K_; }
  const Matrix6f& GetD() const { return D_; }
  const Matrix6f& GetKBase() const { return K_base_; }
  const Matrix6f& GetDFree() const { return D_free_; }
  const Matrix6f& GetDContact() const { return D_contact_; }

 private:
  // Pose of "link6" in "base_link" for the joints.
  template <typename Scalar>
  Eigen::Matrix4d FlangePose(const std::vector<Scalar>& joints);
  // Appends a force magnitude to the sliding window; true once the window is full.
  bool PushForceMagnitude(float magnitude);
  // Joint targets of the pose; 0, or -1 with `joints` emptied.
  int SolveTargetJoints(const Eigen::Matrix4d& target, std::vector<double>& joints);
  void CreateRecorders();
  void RecordStep();

  InverseKinematicsSolver ik_solver_;
  Matrix6f M_;
  Matrix6f D_;
  Matrix6f K_;
  Matrix6f K_base_;
  Matrix6f D_base_;
  Matrix6f D_free_;
  Matrix6f D_contact_;
  Matrix6f B_;
  Matrix6f M_inv_;
  Vector6f twist_acc_ = Vector6f::Zero();
  Vector6f twist_error_ = Vector6f::Zero();
  Vector6f pose_error_ = Vector6f::Zero();
  Vector6f external_force_ = Vector6f::Zero();
  Vector6f current_pose_ = Vector6f::Zero();  // x, y, z, roll, pitch, yaw in the base frame
  std::vector<float> current_joints_;
  std::vector<double> cmd_joints_ = std::vector<double>(6, 0.0);
  Eigen::Vector3f anchor_pose_ = Eigen::Vector3f::Zero();
  Eigen::Vector3f cmd_position_ = Eigen::Vector3f::Zero();
  Eigen::Quaternionf cmd_orientation_ = Eigen::Quaternionf::Identity();
  Eigen::Vector3f flange_position_ = Eigen::Vector3f::Zero();
  Eigen::Matrix4f T_sensor_to_base_ = Eigen::Matrix4f::Zero();
  Eigen::Matrix4f T_flange_to_base_ = Eigen::Matrix4f::Zero();
  Eigen::Matrix4f T_sensor_to_flange_ = Eigen::Matrix4f::Zero();
  std::map<uint32_t, ToolPara> tool_paras_;
  bool in_free_mode_ = true;
  bool in_contact_mode_ = false;
  CoordinateType coordinate_type_ = BASE;
  float d_dir_ = 100.0f;
  float d_perp_ = 50.0f;
  bool damping_saved_ = false;
  float d_dir_now_ = 100.0f;
  float d_perp_now_ = 50.0f;
  float d_dir_contact_ = 400.0f;
  float d_perp_contact_ = 50.0f;
  float contact_threshold_ = 5.0f;
  std::deque<float> force_window_;
  std::deque<float> force_window_max_;  // non-increasing: the front is the window's maximum
  std::deque<float> force_window_min_;  // non-decreasing: the front is the window's minimum
  int32_t force_window_size_ = 1000;
  bool project_on_dir_ = true;
  Eigen::Vector3f dir_ = Eigen::Vector3f::Zero();
  Eigen::Vector3f dir_base_ = Eigen::Vector3f::Zero();
  Vector6f force_sensor_offset_ = Vector6f::Zero();
  bool moving_average_ready_ = false;
  size_t moving_average_size_ = 4;
  std::deque<Vector6f> moving_average_buffer_;
  bool anchor_filter_ready_ = false;
  size_t anchor_filter_size_ = 20;
  std::deque<Eigen::Vector3f> anchor_filter_buffer_;
  bool low_pass_ready_ = false;
  float low_pass_alpha_ = 0.03f;
  Vector6f low_pass_state_ = Vector6f::Zero();
  bool use_cmd_output_ = false;
  int32_t log_counter_ = 1500;
  bool contact_detected_ = false;
  // Slots 3, 4, 6 and 7 are used; see CreateRecorders.
  std::array<std::shared_ptr<JointArrayWriter>, 10> writers_;
  bool save_debug_ = false;
  bool config_refused_ = false;
  AdmittanceControlConfig config_;
};

}  // namespace orvis::arm_control::machine::force_control
