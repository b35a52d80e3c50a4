// Configuration and lifecycle of the admittance controller.
#include "vardek_machine/machine_centre/admittance_control.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/joint_array_writer.h"

namespace orvis::arm_control::machine::force_control {

namespace {

using Matrix6f = admittanceControl::Matrix6f;
using Vector6f = admittanceControl::Vector6f;

constexpr size_t kGainCount = 6;
constexpr size_t kSensorPoseSize = 6;

Matrix6f Diagonal(const Vector6f& diagonal) { return diagonal.asDiagonal(); }

// The built-in modified DH table of the arm in millimetres and degrees: d, a, alpha, theta.
constexpr double kArmMdhTable[6][4] = {
    {331.0338, -1.7658, 0.3582, 0.0},    {-0.8411, 0.1519, -90.0, -82.84},
    {-0.9844, 403.3297, 179.89, -82.87}, {400.2749, -49.6846, -89.88, 0.0},
    {-136.0213, 0.0597, 90.01, 0.0},     {101.568, 0.0065, -89.9, 0.0}};

// NaN and infinity fail the first test, zero and negative values the second.
bool PositiveAndFinite(float value) { return std::isfinite(value) && value > 0.0f; }

// x, y, z, then yaw, pitch, roll of the rotation Rz(yaw)·Ry(pitch)·Rx(roll).
Eigen::Matrix4f PoseFromXyzYawPitchRoll(const std::vector<float>& pose) {
  // Reads pose[0] to pose[5] unchecked, so the caller must have made sure of six values. Roll acts
  // first on a vector and yaw last; swapping the factors gives another rotation. The pose {0, 0,
  // 0.01, 0, 0, 0} gives the identity rotation with a shift of 0.01 along z.
  Eigen::Matrix4f transform = Eigen::Matrix4f::Identity();
  transform.topLeftCorner<3, 3>() = (Eigen::AngleAxisf(pose[3], Eigen::Vector3f::UnitZ()) *
                                     Eigen::AngleAxisf(pose[4], Eigen::Vector3f::UnitY()) *
                                     Eigen::AngleAxisf(pose[5], Eigen::Vector3f::UnitX()))
                                        .toRotationMatrix();
  transform.topRightCorner<3, 1>() << pose[0], pose[1], pose[2];
  return transform;
}

}  // namespace

admittanceControl::admittanceControl(AdmittanceControlConfig config) {
  // Must come before loadFromConfig, which returns early on a refusal and then leaves the gain
  // matrices as they were set here.
  ResetParam();
  if (loadFromConfig(config) != 0) {
    VARDEK_ERROR("load config from config failed");
    // The constructor does not throw on a refusal; this flag carries it to later calls.
    config_refused_ = true;
  }
  // Moved only now, since loadFromConfig reads `config` by reference; a refused configuration is
  // stored as well.
  config_ = std::move(config);
}

// Members go in reverse order, so the recorders write their files before the solver goes.
admittanceControl::~admittanceControl() = default;

void admittanceControl::ResetParam() {
  const Vector6f damping = (Vector6f() << 50, 50, 50, 2, 2, 2).finished();
  M_ = Matrix6f::Identity();
  D_ = Diagonal(damping);
  K_ = Diagonal((Vector6f() << 100, 100, 100, 4, 4, 4).finished());
  K_base_ = K_;
  D_base_ = D_;
  D_free_ = D_;
  D_contact_ = D_;
  B_ = Diagonal((Vector6f() << 0.002f, 0.002f, 0.002f, 0.0001f, 0.0001f, 0.0001f).finished());
  M_inv_ = M_.inverse();
  twist_error_.setZero();

  constexpr double kPi = 3.141592653589793;
  std::vector<double> d, a, alpha, theta;
  for (const auto& row : kArmMdhTable) {
    // Millimetres become metres and degrees radians: the first d, 331.0338, becomes 0.3310338, and
    // an alpha of -90 becomes about -1.5708. The four lists stay parallel, one entry per table
    // row.
    d.push_back(row[0] / 1000.0);
    a.push_back(row[1] / 1000.0);
    alpha.push_back(row[2] / 180.0 * kPi);
    theta.push_back(row[3] / 180.0 * kPi);
  }
  ik_solver_.updateMDH(d, a, alpha, theta);
}

// The offset, tool list and output switch are taken before any check, so they stay in place even
// when -3 is returned. The gains are written only after every check has passed, so a refusal never
// leaves them half replaced.
int admittanceControl::loadFromConfig(const AdmittanceControlConfig& config) {
  force_sensor_offset_ = config.force_sensor_offset;
  tool_paras_ = config.tool_list;
  use_cmd_output_ = config.use_cmd_output;

  // The sensor frame is built even when the gains are refused below.
  if (config.sensor_pose.size() < kSensorPoseSize) {
    VARDEK_ERROR("YAML admittance config sensor_pose must hold 6 elements, has {}",
                 config.sensor_pose.size());
    T_sensor_to_flange_ = Eigen::Matrix4f::Identity();
    return -3;
  }
  T_sensor_to_flange_ = PoseFromXyzYawPitchRoll(config.sensor_pose);

  if (config.stiffness_vec.size() != kGainCount || config.dumping_vec.size() != kGainCount ||
      config.mass.size() != kGainCount) {
    VARDEK_ERROR("YAML admittance config size error, must be 6 elements each.");
    return -3;
  }
  // M_ is inverted below, where a zero on its diagonal would give infinity. The search stops at
  // the first bad entry, which is the one logged.
  const auto bad_mass = std::find_if_not(config.mass.begin(), config.mass.end(), PositiveAndFinite);
  if (bad_mass != config.mass.end()) {
    VARDEK_ERROR("YAML admittance config mass must be positive and finite, is {}", *bad_mass);
    return -3;
  }

  // Only the diagonals are written; the zeros elsewhere come from ResetParam.
  for (size_t i = 0; i < kGainCount; ++i) {
    const Eigen::Index k = static_cast<Eigen::Index>(i);
    M_(k, k) = config.mass[i];
    D_(k, k) = config.dumping_vec[i];
    K_(k, k) = config.stiffness_vec[i];
    K_base_(k, k) = config.stiffness_vec[i];
  }
  // M_inv_ is a stored copy and must follow each change of M_: a mass of 2 gives 0.5 here.
  M_inv_ = M_.inverse();
  return 0;
}

void admittanceControl::SetSaveDebug(bool on) { save_debug_ = on; }

}  // namespace orvis::arm_control::machine::force_control
