// The admittance law: from the external wrench and the commanded pose of a cycle to the joint
// targets, and the solution helpers around it.
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "vardek_machine/machine_centre/admittance_control.h"
#include "vardek_machine/machine_centre/admittance_detail.h"
#include "vardek_machine/machine_centre/admittance_log.h"
#include "vardek_machine/machine_centre/joint_array_writer.h"
#include "vardek_machine/utility/debug_dump.h"

namespace orvis::arm_control::machine::force_control {

namespace {

using Vector6f = admittanceControl::Vector6f;

constexpr double kMinPeriod = 0.001;        // s
constexpr float kDeadBand = 1.5f;           // N along the direction
constexpr float kAnchorBand = 1.0f;         // N along the direction
constexpr float kLinearSpeedLimit = 0.02f;  // m/s
constexpr double kLinearSpeedScale = 0.98;
constexpr double kTurn = 6.283185307179586;

// Recorders by slot, in the order they are created.
struct RecorderSlot {
  // Index into writers_. Slot 4 is created here but fed by updateData, so its number must match
  // kRawSampleSlot in the wrench source.
  size_t slot;
  const char* file;
};
constexpr RecorderSlot kRecorders[] = {{6, "cat_xyz_data.yaml"},
                                       {7, "cat_vel_acc_data.yaml"},
                                       {3, "external_force_data.yaml"},
                                       {4, "original_external_force_data.yaml"}};
constexpr size_t kPositionSlot = 6;
constexpr size_t kVelocitySlot = 7;
constexpr size_t kExternalForceSlot = 3;

}  // namespace

namespace detail {

Vector6f LimitAcc(const Vector6f& values, float limit) {
  return values.cwiseMax(-limit).cwiseMin(limit);
}

}  // namespace detail

// Runs at the start of each computeAdmittance call but fills only empty slots, so existing
// recorders are kept. With save_debug_ off it creates none, which is why each user of a slot tests
// the pointer first.
void admittanceControl::CreateRecorders() {
  if (!save_debug_) return;
  for (const RecorderSlot& recorder : kRecorders) {
    if (!writers_[recorder.slot]) {
      writers_[recorder.slot] =
          std::make_shared<JointArrayWriter>(utility::get_debug_dir() + "/" + recorder.file);
    }
  }
}

// Moves current_pose_ by one period of the limited twist and solves the joints for that position
// with the commanded orientation. It reads the wrench, flange pose and command that updateData
// stored, so updateData has to run first in a cycle. Returns 0 or -1.
int admittanceControl::computeAdmittance(float& dt, std::vector<double>& joints) {
  CreateRecorders();
  // The negated comparison also rejects NaN. A dt of 0.001f passes, because as a double it is
  // slightly above 0.001.
  if (!(static_cast<double>(dt) >= kMinPeriod)) {
    VARDEK_ERROR("time_interval cant less than 0.001!");
    return -1;
  }
  if (contact_detected_) D_ = D_contact_;
  pose_error_.head<3>() = current_pose_.head<3>() - cmd_position_;

  switch (coordinate_type_) {
    case TOOL: {
      // The gains are set in tool axes here. R·K·Rᵀ expresses the same stiffness in base axes, so
      // it can act on vectors given in base axes and turns with the flange.
      const Eigen::Matrix3f R = T_flange_to_base_.topLeftCorner<3, 3>();
      dir_base_ = R * dir_;
      K_base_.topLeftCorner<3, 3>() = R * K_.topLeftCorner<3, 3>() * R.transpose();
      D_base_.topLeftCorner<3, 3>() = R * D_.topLeftCorner<3, 3>() * R.transpose();
      const float along = external_force_.head<3>().dot(dir_base_);
      // A small force along the direction clears all three force components, sideways ones
      // included, while the torques stay. Exactly 1.5 N is outside the band and passes.
      if (-kDeadBand < along && along < kDeadBand) external_force_.head<3>().setZero();
      twist_error_ = B_ * external_force_;
      vardekLogInfoStd("external_force_", external_force_);
      vardekLogInfoStd("twist_error_", twist_error_);
      vardekLogInfoEigen("b", B_);
      break;
    }
    case BASE: {
      dir_base_ = dir_;
      if (contact_detected_) {
        const float along = external_force_.head<3>().dot(dir_base_);
        // While the push along the direction is weak, the anchor follows the current position
        // through the sliding mean. Once the push reaches the band's edge the anchor holds still,
        // and the pose error below is measured from it instead of from the commanded position.
        if (-kAnchorBand < along && along < kAnchorBand) {
          anchor_pose_ = current_pose_.head<3>();
          anchorPoseFilter(anchor_pose_);
          vardekLogInfoStd("anchor_pose_", anchor_pose_);
        }
        pose_error_.head<3>() = current_pose_.head<3>() - anchor_pose_;
      }
      // Solves M·a + D·v + K·x = F for the acceleration a.
      twist_acc_ = M_inv_ * (external_force_ - (D_base_ * twist_error_ + K_base_ * pose_error_));
      break;
    }
  }

  for (int i = 0; i < 3; ++i) {
    const double limit = kLinearSpeedLimit;
    // Each axis is limited on its own, then scaled, so a twist of 0.05 m/s leaves as 0.02 · 0.98 =
    // 0.0196 m/s. NaN passes through both comparisons unchanged.
    const double speed = std::min(std::max(static_cast<double>(twist_error_[i]), -limit), limit);
    twist_error_[i] = static_cast<float>(speed * kLinearSpeedScale);
  }
  current_pose_ += twist_error_ * dt;
  if (project_on_dir_) {
    // Removes the deviation across the direction and keeps the travel along it. With direction (0,
    // 0, 1), command (1, 2, 3) and pose (1.1, 2, 2.5), the pose becomes (1, 2, 2.5). The formula
    // relies on dir_base_ having unit length.
    const Eigen::Vector3f offset = cmd_position_ - current_pose_.head<3>();
    current_pose_.head<3>() += offset - dir_base_.dot(offset) * dir_base_;
  }

  Eigen::Matrix4d target = Eigen::Matrix4d::Identity();
  target.topLeftCorner<3, 3>() = cmd_orientation_.toRotationMatrix().cast<double>();
  target.topRightCorner<3, 1>() = current_pose_.head<3>().cast<double>();
  const int result = SolveTargetJoints(target, joints);

  vardekLogInfoStd("current_joints_: ", current_joints_);
  vardekLogInfoEigen("current_pose_", current_pose_);
  RecordStep();
  return result;
}

// Uses the measured joints as the solver's seed. On failure `joints` is cleared, so a caller
// cannot mistake values from an earlier cycle for a new solution.
int admittanceControl::SolveTargetJoints(const Eigen::Matrix4d& target,
                                         std::vector<double>& joints) {
  const bool finite_target = target.allFinite();
  bool converged = false;
  Eigen::VectorXd solution;
  if (finite_target) {
    Eigen::VectorXd seed(static_cast<Eigen::Index>(current_joints_.size()));
    for (size_t i = 0; i < current_joints_.size(); ++i) {
      seed[static_cast<Eigen::Index>(i)] = current_joints_[i];
    }
    solution = ik_solver_.inverseKinematics(target, converged, seed);
  }
  // Takes precedence over both failure checks below: in this mode the commanded joints are passed
  // on with result 0, whatever the solver reported.
  if (use_cmd_output_) {
    joints = cmd_joints_;
    return 0;
  }
  if (!finite_target) {
    VARDEK_ERROR("admittance target pose is not finite");
    joints.clear();
    return -1;
  }
  if (!converged || !solution.allFinite()) {
    VARDEK_ERROR("admittance target pose not reached, inverse kinematics did not converge");
    joints.clear();
    return -1;
  }
  joints.assign(solution.data(), solution.data() + solution.size());
  return 0;
}

// Each row has six values: the velocity recorder gets linear acceleration then linear speed, the
// position recorder gets the computed position then the measured flange position.
void admittanceControl::RecordStep() {
  if (writers_[kExternalForceSlot]) writers_[kExternalForceSlot]->Push(external_force_);
  if (writers_[kVelocitySlot]) {
    writers_[kVelocitySlot]->Push(
        (Vector6f() << twist_acc_.head<3>(), twist_error_.head<3>()).finished());
  }
  if (writers_[kPositionSlot]) {
    writers_[kPositionSlot]->Push(
        (Vector6f() << current_pose_.head<3>(), flange_position_).finished());
  }
}

Vector6f admittanceControl::LimitTwist(const Vector6f& twist, float limit) {
  return detail::LimitAcc(twist, limit);
}

// Follows each solution with a twin whose sixth joint is a full turn away, towards the other sign:
// -1.0 gains the twin 5.283, and 0.0 gains -6.283. A solution with fewer than six joints makes
// at() throw.
std::vector<std::vector<double>> admittanceControl::AddSolution(
    const std::vector<std::vector<double>>& solutions) {
  std::vector<std::vector<double>> result;
  result.reserve(2 * solutions.size());
  for (const std::vector<double>& solution : solutions) {
    result.push_back(solution);
    std::vector<double> turned = solution;
    turned.at(5) += turned.at(5) < 0.0 ? kTurn : -kTurn;
    result.push_back(std::move(turned));
  }
  return result;
}

// Compares by the sum of absolute joint differences over the common length, without wrapping
// angles, so turned twins from AddSolution count as distant. On a tie the earlier solution wins;
// an empty list gives an empty result.
std::vector<double> admittanceControl::findClosestIkSolution(
    const std::vector<std::vector<double>>& solutions, const std::vector<float>& reference) {
  std::vector<double> closest;
  double best = std::numeric_limits<double>::max();
  for (const std::vector<double>& solution : solutions) {
    const size_t count = std::min(solution.size(), reference.size());
    double distance = 0.0;
    for (size_t i = 0; i < count; ++i) distance += std::abs(solution[i] - reference[i]);
    if (distance < best) {
      best = distance;
      closest = solution;
    }
  }
  return closest;
}

}  // namespace orvis::arm_control::machine::force_control
