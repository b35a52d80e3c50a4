// Wrench processing of the admittance controller: from the raw sensor sample to the external
// wrench in base axes, the zero-drift calibration, the initial pose and contact detection.
#include <Eigen/Geometry>

#include <deque>

#include "vardek_machine/machine_centre/admittance_control.h"
#include "vardek_machine/machine_centre/admittance_detail.h"
#include "vardek_machine/machine_centre/admittance_log.h"
#include "vardek_machine/machine_centre/joint_array_writer.h"

namespace orvis::arm_control::machine::force_control {

namespace {

using Vector6f = admittanceControl::Vector6f;

const Eigen::Vector3f kGravity(0.0f, 0.0f, -9.81f);
constexpr int kCalibrationSamples = 10;
constexpr size_t kRawSampleSlot = 4;

// The mean of the last `size` values, the current one included; the first value primes the
// filter and passes unchanged.
template <typename Vector>
void SlidingMean(std::deque<Vector>& buffer, bool& ready, size_t size, Vector& value) {
  // Clearing the buffer here means that resetting the ready flag alone is enough to restart the
  // filter without old samples.
  if (!ready) {
    buffer.clear();
    buffer.push_back(value);
    ready = true;
    return;
  }
  buffer.push_back(value);
  // One value leaves per call, so the buffer holds raw inputs up to `size`. With size 3 the inputs
  // 6, 9, 12, 15 give 6, 7.5, 9, 12.
  if (buffer.size() > size) buffer.pop_front();
  Vector sum = Vector::Zero();
  for (const Vector& sample : buffer) sum += sample;
  value = sum / static_cast<float>(buffer.size());
}

}  // namespace

template <typename Scalar>
Eigen::Matrix4d admittanceControl::FlangePose(const std::vector<Scalar>& joints) {
  Eigen::VectorXd q(static_cast<Eigen::Index>(joints.size()));
  for (size_t i = 0; i < joints.size(); ++i) q[static_cast<Eigen::Index>(i)] = joints[i];
  return ik_solver_.forwardKinematics(q);
}

// Stores the cycle's command, measured pose and external wrench for computeAdmittance. The wrench
// is corrected and filtered in sensor axes and turned to base axes last, because the tool's weight
// and the calibrated offset are both expressed in sensor axes.
int admittanceControl::updateData(const StateInfo& state, const CmdInfo& command) {
  cmd_joints_.assign(command.joints.begin(), command.joints.end());
  const Eigen::Matrix4d T_cmd = FlangePose(command.joints);
  const Eigen::Matrix4d T_meas = FlangePose(state.joints);
  cmd_position_ = T_cmd.topRightCorner<3, 1>().cast<float>();
  cmd_orientation_ = Eigen::Quaternionf(Eigen::Matrix3f(T_cmd.topLeftCorner<3, 3>().cast<float>()));
  current_joints_.assign(state.joints.begin(), state.joints.end());

  T_flange_to_base_ = T_meas.cast<float>();
  flange_position_ = T_flange_to_base_.topRightCorner<3, 1>();
  T_sensor_to_base_ = T_flange_to_base_ * T_sensor_to_flange_;

  const Eigen::Vector3f wanted_force(command.cat_force_torque.at(0), command.cat_force_torque.at(1),
                                     command.cat_force_torque.at(2));
  external_force_ = state.sensor_force;
  // The wanted force joins before filtering and rotation, so it is read in sensor axes and
  // smoothed together with the measurement.
  external_force_.head<3>() += wanted_force;

  const auto tool = tool_paras_.find(static_cast<uint32_t>(command.tool_id));
  // Tool 0 may be unregistered and then means no gravity compensation. Any other unknown id ends
  // the call with 1, leaving external_force_ in sensor axes, uncorrected and unfiltered.
  if (tool == tool_paras_.end() && command.tool_id != 0) {
    VARDEK_INFO("didnt find tool of id: {}!", command.tool_id);
    return 1;
  }
  if (tool != tool_paras_.end()) {
    external_force_ = removeToolGravity(external_force_, T_sensor_to_base_, tool->second.tool_com,
                                        tool->second.tool_mass, kGravity);
  }
  external_force_ -= force_sensor_offset_;
  filtering(external_force_, 0);
  external_force_ = transformSensorToBase(external_force_, T_sensor_to_base_);

  // Records the sensor sample as it arrived, without the wanted force or any correction.
  if (writers_[kRawSampleSlot]) writers_[kRawSampleSlot]->Push(state.sensor_force);

  if (log_counter_ >= detail::kLogPeriod) {
    // Reset before the increment below, so after a logging call the next block comes exactly
    // kLogPeriod successful calls later.
    log_counter_ = 0;
    VARDEK_INFO("tool id: {}", command.tool_id);
    VARDEK_INFO("mass: {}", tool == tool_paras_.end() ? 0.0f : tool->second.tool_mass);
    vardekLogInfoEigen("T_sensor_to_base_ is: ", T_sensor_to_base_);
    vardekLogInfoEigen("original wanted_force is: ", wanted_force);
    vardekLogInfoEigen("sensor force is: ", state.sensor_force);
    vardekLogInfoEigen("force_sensor_offset_ is: ", force_sensor_offset_);
    vardekLogInfoEigen("external_force_ in base is: ", external_force_);
  }
  ++log_counter_;
  return 0;
}

// Averages what remains of the samples once the tool's weight is removed, and stores it as the
// offset that updateData subtracts. One pose serves all samples, so the arm must stand still while
// they are taken. Every failure returns -1 and keeps the previous offset.
int admittanceControl::zeroDriftCalibration(std::array<Vector6f, 10>& samples,
                                            const std::vector<double>& joints, int tool_id) {
  if (config_refused_) return -1;
  const Eigen::Matrix4f T_sensor = FlangePose(joints).cast<float>() * T_sensor_to_flange_;
  const auto tool = tool_paras_.find(static_cast<uint32_t>(tool_id));
  // Unlike in updateData, tool 0 gets no exemption here: it needs an entry too.
  if (tool == tool_paras_.end()) return -1;

  Vector6f sum = Vector6f::Zero();
  for (const Vector6f& sample : samples) {
    if (sample.isZero()) {
      VARDEK_ERROR("force sensor data contain all zero data!!!");
      return -1;
    }
    sum += removeToolGravity(sample, T_sensor, tool->second.tool_com, tool->second.tool_mass,
                             kGravity);
  }
  // The divisor has to equal the length of the `samples` array in the signature.
  force_sensor_offset_ = sum / static_cast<float>(kCalibrationSamples);
  vardekLogInfoEigen("!!!!!!!!!!!!!!!!force_sensor_offset_ is : ", force_sensor_offset_);
  return 0;
}

void admittanceControl::setInitialPose(const std::vector<float>& joints) {
  const Eigen::Matrix4d T = FlangePose(joints);
  T_sensor_to_base_ = T.cast<float>() * T_sensor_to_flange_;
  // Eigen returns the angles in the order of the axes asked for, z, y, x. They are stored
  // reversed, so current_pose_ ends with the rotations about x, y and z.
  const Eigen::Vector3d yaw_pitch_roll = T.topLeftCorner<3, 3>().eulerAngles(2, 1, 0);
  current_pose_ << T.topRightCorner<3, 1>().cast<float>(), static_cast<float>(yaw_pitch_roll[2]),
      static_cast<float>(yaw_pitch_roll[1]), static_cast<float>(yaw_pitch_roll[0]);
  current_joints_ = joints;
  vardekLogInfoEigen("initial current_pose_", current_pose_);
  vardekLogInfoStd("initial current_joints_", current_joints_);
}

// Works in place. Type 0, the one updateData uses, is the sliding mean and 1 the low-pass; any
// other type leaves the wrench unchanged and returns -1. Each filter has its own history.
int admittanceControl::filtering(Vector6f& wrench, unsigned int filter_type) {
  switch (filter_type) {
    case 0:
      movingAverageFilter(wrench);
      return 0;
    case 1:
      lowPassFilter(wrench);
      return 0;
    default:
      VARDEK_INFO("filter_type is wrong!!!!");
      return -1;
  }
}

int admittanceControl::movingAverageFilter(Vector6f& value) {
  SlidingMean(moving_average_buffer_, moving_average_ready_, moving_average_size_, value);
  return 0;
}

int admittanceControl::anchorPoseFilter(Eigen::Vector3f& value) {
  SlidingMean(anchor_filter_buffer_, anchor_filter_ready_, anchor_filter_size_, value);
  return 0;
}

// The first value primes the state and passes unchanged, which avoids a climb from zero. After
// that, with alpha 0.2, a state of 10 and an input of 20 give 12.
int admittanceControl::lowPassFilter(Vector6f& value) {
  if (!low_pass_ready_) {
    low_pass_state_ = value;
    low_pass_ready_ = true;
    return 0;
  }
  low_pass_state_ = (1.0f - low_pass_alpha_) * low_pass_state_ + low_pass_alpha_ * value;
  value = low_pass_state_;
  return 0;
}

// Turns the weight into sensor axes and subtracts it together with its torque about the sensor
// origin. With aligned axes, 2 kg at (0.1, 0, 0) weighs (0, 0, -19.62) and turns with (0, 1.962,
// 0). `com` is a position in sensor axes and needs at least three values.
Vector6f admittanceControl::removeToolGravity(const Vector6f& wrench,
                                              const Eigen::Matrix4f& T_sensor_to_base,
                                              const std::vector<float>& com, float mass,
                                              const Eigen::Vector3f& gravity) {
  const Eigen::Matrix3f R = T_sensor_to_base.topLeftCorner<3, 3>();
  const Eigen::Vector3f weight = R.transpose() * (mass * gravity);
  const Eigen::Vector3f centre(com.at(0), com.at(1), com.at(2));
  Vector6f result = wrench;
  result.head<3>() -= weight;
  result.tail<3>() -= centre.cross(weight);
  return result;
}

// Rotates force and torque only. The torque still refers to the sensor's origin, not to the
// base's.
Vector6f admittanceControl::transformSensorToBase(const Vector6f& wrench,
                                                  const Eigen::Matrix4f& T_sensor_to_base) {
  const Eigen::Matrix3f R = T_sensor_to_base.topLeftCorner<3, 3>();
  Vector6f result;
  result << R * wrench.head<3>(), R * wrench.tail<3>();
  return result;
}

// Keeps the window's maximum and minimum at the fronts of two ordered queues, so no call scans the
// window. Returns true once the window is full. updateForceDamping and contactDetect share this
// window, so calling both for one sample enters it twice.
bool admittanceControl::PushForceMagnitude(float magnitude) {
  force_window_.push_back(magnitude);
  if (force_window_.size() > static_cast<size_t>(force_window_size_)) {
    const float oldest = force_window_.front();
    force_window_.pop_front();
    // The oldest value leaves a queue only if it is still that queue's front; otherwise a later
    // value had already displaced it.
    if (force_window_max_.front() == oldest) force_window_max_.pop_front();
    if (force_window_min_.front() == oldest) force_window_min_.pop_front();
  }
  // The strict comparison keeps equal values, one entry per sample. After 2, 5, 5 the maximum
  // queue is 5, 5, so when the first 5 expires the second still stands for the window.
  while (!force_window_max_.empty() && force_window_max_.back() < magnitude) {
    force_window_max_.pop_back();
  }
  force_window_max_.push_back(magnitude);
  while (!force_window_min_.empty() && force_window_min_.back() > magnitude) {
    force_window_min_.pop_back();
  }
  force_window_min_.push_back(magnitude);
  return force_window_.size() >= static_cast<size_t>(force_window_size_);
}

int admittanceControl::contactDetect(const Eigen::Vector3f& force) {
  if (!PushForceMagnitude(force.norm())) return 0;
  // Contact is judged by the spread of the magnitudes, not their level: a steady 20 N has spread 0
  // and clears the flag. Until the window is full the flag keeps its value.
  contact_detected_ = force_window_max_.front() - force_window_min_.front() > contact_threshold_;
  if (contact_detected_) VARDEK_INFO("detected contact !!!!!!!!!!!!!!");
  return 0;
}

}  // namespace orvis::arm_control::machine::force_control
