// Directional stiffness and damping of the admittance controller: one direction, with its own
// gains along it and across it.
#include "vardek_machine/machine_centre/admittance_control.h"
#include "vardek_machine/machine_centre/admittance_detail.h"
#include "vardek_machine/machine_centre/admittance_log.h"

namespace orvis::arm_control::machine::force_control {

namespace {

constexpr float kMaxStiffness = 1000.0f;
constexpr float kDampingStep = 1.0f;

// along·n·nᵀ + across·(I − n·nᵀ), n the unit vector of `dir` (zero stays zero).
Eigen::Matrix3f DirectionalBlock(const Eigen::Vector3f& dir, float along, float across) {
  // Only the direction's axis matters, not its length or sign: dir (0, 0, 2) with along = 100 and
  // across = 500 gives diag(500, 500, 100).
  const Eigen::Vector3f n = dir.normalized();
  const Eigen::Matrix3f P = n * n.transpose();
  const Eigen::Matrix3f Q = Eigen::Matrix3f::Identity() - P;
  return along * P + across * Q;
}

}  // namespace

int admittanceControl::setDirectionalStiffnessAndDamping(CoordinateType type,
                                                         const Eigen::Vector3f& dir, float k_dir,
                                                         float k_perp, float d_dir, float d_perp) {
  // Eigen's isZero has a tolerance, so a very short vector such as (1e-6, 0, 0) is refused as
  // well.
  if (dir.isZero()) {
    VARDEK_ERROR("direction can't be zero !!!!");
    return -1;
  }
  if (!detail::inRange(k_dir, 0.0f, kMaxStiffness)) {
    VARDEK_ERROR("k_dir not in range 0~1000, is {}", k_dir);
  }
  if (!detail::inRange(k_perp, 0.0f, kMaxStiffness)) {
    VARDEK_ERROR("k_perp not in range 0~1000 , is {}", k_perp);
  }
  // The first call saves the old free gains as the ramp's starting point, so this must run before
  // d_dir_ and d_perp_ are overwritten. Later calls keep wherever updateForceDamping has brought
  // the ramp.
  if (!damping_saved_) {
    d_dir_now_ = d_dir_;
    d_perp_now_ = d_perp_;
    damping_saved_ = true;
  }
  coordinate_type_ = type;
  dir_ = dir;
  d_dir_ = d_dir;
  d_perp_ = d_perp;

  // Only the translational 3x3 block is replaced; the rotational gains stay as they were.
  K_.topLeftCorner<3, 3>() = DirectionalBlock(dir, k_dir, k_perp);
  K_base_ = K_;
  D_.topLeftCorner<3, 3>() = DirectionalBlock(dir, d_dir, d_perp);
  D_free_ = D_;
  D_contact_.topLeftCorner<3, 3>() = DirectionalBlock(dir, d_dir_contact_, d_perp_contact_);

  // updateData owns and resets this counter, so the block logs only when the setter runs between
  // the call that brings it to the period and the next one.
  if (log_counter_ >= detail::kLogPeriod) {
    vardekLogInfoEigen("coordinate_type_: ", coordinate_type_);
    vardekLogInfoEigen("Updated dir", dir);
    vardekLogInfoEigen("Updated directional stiffness K_", K_);
    vardekLogInfoEigen("Updated directional damping D_", D_);
    vardekLogInfoEigen("Updated directional free damping D_", D_free_);
    vardekLogInfoEigen("Updated directional contact damping D_", D_contact_);
  }
  return 0;
}

// Ramps the damping by one step per call instead of switching it, towards the contact gains while
// the force magnitude varies by more than the threshold, and back towards the free gains
// otherwise. D_ stays untouched until the window is full.
int admittanceControl::updateForceDamping(const Eigen::Vector3f& force) {
  if (!PushForceMagnitude(force.norm())) return 0;
  const float range = force_window_max_.front() - force_window_min_.front();
  if (range > contact_threshold_) {
    in_contact_mode_ = true;
    in_free_mode_ = false;
    // The comparison precedes the step, so a fractional gap overshoots by less than one step: 12
    // with a contact gain of 12.5 becomes 13 and stays there.
    if (d_dir_now_ < d_dir_contact_) d_dir_now_ += kDampingStep;
    if (d_perp_now_ < d_perp_contact_) d_perp_now_ += kDampingStep;
  } else {
    if (d_dir_now_ > d_dir_) d_dir_now_ -= kDampingStep;
    if (d_perp_now_ > d_perp_) d_perp_now_ -= kDampingStep;
  }
  D_.topLeftCorner<3, 3>() = DirectionalBlock(dir_, d_dir_now_, d_perp_now_);
  return 0;
}

}  // namespace orvis::arm_control::machine::force_control
