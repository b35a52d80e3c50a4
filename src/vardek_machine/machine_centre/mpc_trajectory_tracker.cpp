// The tracker's lifecycle, its path and the reference sampled from it, and angle helpers.
#include "vardek_machine/machine_centre/mpc_trajectory_tracker.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>

#include <yaml-cpp/yaml.h>

#include "vardek_machine/logger.h"

namespace orvis::arm_control::machine {
namespace {

// Turns a timed pose path, given in memory or read from YAML, into reference states sampled at the
// caller's time. Both loaders end in StorePath, which replaces the points, copies out their
// stamps, derives the velocities and resets tracking, so the three vectors share one index.
// Sampling subtracts the start time from the caller's time, finds the two points around the result
// and interpolates between them; while no start time is set it gives a zero state. The locking
// methods share one recursive mutex, which lets StorePath call Reset under a loader's lock.
constexpr double kPi = 3.141592653589793;

using TrajectoryPoint = MPCTrajectoryTracker::TrajectoryPoint;

double YawOf(const TrajectoryPoint& point) {
  return MPCTrajectoryTracker::QuaternionToEuler(point.orientation)[2];
}

void LogPathSummary(const std::vector<TrajectoryPoint>& path) {
  VARDEK_INFO("开始从路径加载轨迹，轨迹点数量: {}", path.size());
  if (path.empty()) return;
  const TrajectoryPoint& first = path.front();
  VARDEK_INFO("第一个轨迹点 - 位置: [{}, {}, {}], 时间戳: {}", first.position.x(),
              first.position.y(), first.position.z(), first.time_stamp);
  if (path.size() < 2) return;
  const TrajectoryPoint& last = path.back();
  VARDEK_INFO("最后一个轨迹点 - 位置: [{}, {}, {}], 时间戳: {}", last.position.x(),
              last.position.y(), last.position.z(), last.time_stamp);
  const double total_time = last.time_stamp - first.time_stamp;
  double length = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    length += (path[i].position - path[i - 1].position).norm();
  }
  // Equal or backward stamps leave no usable duration, so the speed is logged as 0 instead of
  // dividing by it.
  const double mean_speed = total_time > 0.0 ? length / total_time : 0.0;
  VARDEK_INFO("轨迹总时间: {:.3f}s, 总距离: {:.3f}m, 平均速度: {:.3f}m/s", total_time, length,
              mean_speed);
}

// One element of `poses`: absent keys keep the point's defaults.
TrajectoryPoint ReadPose(const YAML::Node& pose) {
  TrajectoryPoint point;
  if (const YAML::Node position = pose["position"]) {
    // A position that is present needs x, y and z: as<double>() throws on a missing or non-numeric
    // one, and LoadTrajectory turns that into a failed load.
    point.position = {position["x"].as<double>(), position["y"].as<double>(),
                      position["z"].as<double>()};
  }
  if (const YAML::Node orientation = pose["orientation"]) {
    // Stored with w last, the order in which QuaternionToEuler reads it.
    point.orientation = {orientation["x"].as<double>(), orientation["y"].as<double>(),
                         orientation["z"].as<double>(), orientation["w"].as<double>()};
  }
  if (const YAML::Node stamp = pose["time_stamp"]) point.time_stamp = stamp.as<double>();
  return point;
}

}  // namespace

MPCTrajectoryTracker::~MPCTrajectoryTracker() { CleanupQPSolver(); }

// Replaces the settings but does not itself touch the path or the start time. The values are taken
// as given; range checks happen in loadFromYaml, not here.
bool MPCTrajectoryTracker::Initialize(const MPCConfig& config) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  config_ = config;
  initialized_ = true;
  CleanupQPSolver();
  qp_stats_.reset();
  VARDEK_INFO("MPC轨迹跟踪控制器初始化成功");
  VARDEK_INFO("预测时域: {}, 控制周期: {}s", config_.horizon, config_.dt);
  VARDEK_INFO("速度限制: vx_max={}(m/s), vy_max={}(m/s), vyaw_max={}(rad/s)", config_.vx_max,
              config_.vy_max, config_.vyaw_max);
  VARDEK_INFO("自适应权重: 位置增益={}, 角度增益={}", config_.adaptive_gain_pos,
              config_.adaptive_gain_yaw);
  return true;
}

// An empty path is accepted as well: it replaces the old one, and sampling then returns zero
// states.
bool MPCTrajectoryTracker::LoadTrajectoryFromPath(const std::vector<TrajectoryPoint>& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  LogPathSummary(path);
  StorePath(path);
  VARDEK_INFO("成功从路径加载轨迹，包含 {} 个轨迹点", trajectory_.size());
  return true;
}

bool MPCTrajectoryTracker::LoadTrajectory(const std::string& file_path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Trying the file first gives one that cannot be opened its own message; YAML::LoadFile would
  // report it as an exception, logged below as a parse failure.
  if (!std::ifstream(file_path).is_open()) {
    VARDEK_ERROR("轨迹文件不存在: {}", file_path);
    return false;
  }
  try {
    const YAML::Node root = YAML::LoadFile(file_path);
    const YAML::Node poses = root["poses"];
    // This catches an absent key only. An empty `poses` list passes and loads an empty path.
    if (!poses) {
      VARDEK_ERROR("轨迹文件格式错误，缺少poses节点");
      return false;
    }
    // Read completely before the loaded path is replaced, so a bad file keeps it.
    std::vector<TrajectoryPoint> path;
    for (const YAML::Node& pose : poses) path.push_back(ReadPose(pose));
    StorePath(std::move(path));
    VARDEK_INFO("成功加载轨迹，包含 {} 个轨迹点", trajectory_.size());
    return true;
  } catch (const YAML::Exception& e) {
    // YAML::Exception derives from std::exception, so its handler has to come first to be reached.
    VARDEK_ERROR("解析轨迹文件失败: {}", e.what());
  } catch (const std::exception& e) {
    VARDEK_ERROR("加载轨迹文件失败: {}", e.what());
  }
  return false;
}

// Runs under the caller's lock. The stamps must be rebuilt before the velocities, which divide by
// their differences; the reset comes with every new path because its stamps count from a new
// start.
void MPCTrajectoryTracker::StorePath(std::vector<TrajectoryPoint> path) {
  trajectory_ = std::move(path);
  time_stamps_.clear();
  for (const TrajectoryPoint& point : trajectory_) time_stamps_.push_back(point.time_stamp);
  CalculateTrajectoryVelocities();
  Reset();
}

const MPCTrajectoryTracker::MPCConfig& MPCTrajectoryTracker::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return config_;
}

void MPCTrajectoryTracker::SetCurrentState(const RobotState& state) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  current_state_ = state;
}

void MPCTrajectoryTracker::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Zero lies below kNotStarted, so this marks tracking as not started and GetPoseAtTime returns
  // zero states until a start time is set. The path itself is kept.
  start_time_ = 0.0;
  tracking_complete_ = false;
  tracking_error_ = {0.0, 0.0};
  previous_controls_.clear();
  qp_stats_.reset();
}

MPCTrajectoryTracker::RobotState MPCTrajectoryTracker::GetReferenceState(double t) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetPoseAtTime(t);
}

std::vector<MPCTrajectoryTracker::RobotState> MPCTrajectoryTracker::GetCurrentReferenceTrajectory(
    double t) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return GetReferenceTrajectory(t);
}

const std::vector<MPCTrajectoryTracker::TrajectoryPoint>& MPCTrajectoryTracker::GetTrajectory()
    const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return trajectory_;
}

std::vector<Eigen::Vector3d> MPCTrajectoryTracker::GetTrajectoryVelocities() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return trajectory_velocities_;
}

// Inner points use the difference across both neighbours, the first point the one to its
// successor, and the last point is at rest. Stamps 0, 1, 2 with x at 0, 1, 4 give vx 1, 2, 0.
void MPCTrajectoryTracker::CalculateTrajectoryVelocities() {
  trajectory_velocities_.clear();
  const std::size_t n = trajectory_.size();
  // Finite difference between points `from` and `to`; zero over a vanishing interval.
  auto difference = [this](std::size_t from, std::size_t to) -> Eigen::Vector3d {
    const double dt = time_stamps_[to] - time_stamps_[from];
    // The test also covers stamps that run backwards, whose quotient would have the wrong sign.
    if (dt <= 1e-6) return Eigen::Vector3d::Zero();
    const Eigen::Vector3d delta = trajectory_[to].position - trajectory_[from].position;
    // Wrapping the change keeps a crossing of pi small: from 3.0 to -3.0 is 0.283 rad, not -6.0.
    const double yaw_change = NormalizeAngle(YawOf(trajectory_[to]) - YawOf(trajectory_[from]));
    return {delta.x() / dt, delta.y() / dt, yaw_change / dt};
  };
  for (std::size_t i = 0; i < n; ++i) {
    // Testing for the last point first keeps a one-point path away from difference(0, 1), which
    // would read past its end.
    if (n < 2 || i == n - 1) {
      trajectory_velocities_.push_back(Eigen::Vector3d::Zero());
    } else if (i == 0) {
      trajectory_velocities_.push_back(difference(0, 1));
    } else {
      trajectory_velocities_.push_back(difference(i - 1, i + 1));
    }
  }
}

// Fills in position and yaw only; velocity and yaw rate stay zero. With start time 100 and stamps
// 0, 1, 2, a call at 101.5 gives elapsed 1.5 and the midpoint of points 1 and 2.
MPCTrajectoryTracker::RobotState MPCTrajectoryTracker::GetPoseAtTime(double t) const {
  RobotState state;
  if (start_time_ < kNotStarted || trajectory_.empty()) return state;
  const double elapsed = t - start_time_;
  // The first stamp not below elapsed has only smaller ones before it. The interval used for alpha
  // is therefore positive, even when the path holds duplicate stamps.
  const auto reached = std::find_if(time_stamps_.begin(), time_stamps_.end(),
                                    [elapsed](double stamp) { return stamp >= elapsed; });
  // Past the last stamp the final pose is held, so a horizon reaching beyond the end repeats it.
  if (reached == time_stamps_.end()) {
    state.position = trajectory_.back().position;
    state.yaw = YawOf(trajectory_.back());
    return state;
  }
  const std::size_t i = static_cast<std::size_t>(reached - time_stamps_.begin());
  // At or before the first stamp there is no earlier point to interpolate from, so the first pose
  // is held.
  if (i == 0) {
    state.position = trajectory_[0].position;
    state.yaw = YawOf(trajectory_[0]);
    return state;
  }
  const TrajectoryPoint& from = trajectory_[i - 1];
  const TrajectoryPoint& to = trajectory_[i];
  const double alpha = std::clamp(
      (elapsed - time_stamps_[i - 1]) / (time_stamps_[i] - time_stamps_[i - 1]), 0.0, 1.0);
  state.position = from.position + alpha * (to.position - from.position);
  const double from_yaw = YawOf(from);
  // The yaw moves the short way round and is wrapped again: from 3.0 to -3.0 at alpha 0.75 it
  // reaches 3.212, returned as -3.071.
  state.yaw = NormalizeAngle(from_yaw + alpha * NormalizeAngle(YawOf(to) - from_yaw));
  return state;
}

std::vector<MPCTrajectoryTracker::RobotState> MPCTrajectoryTracker::GetReferenceTrajectory(
    double t) const {
  std::vector<RobotState> reference;
  // Both ends are included: horizon 10 and dt 0.1 give 11 samples from t to t + 1.0. A horizon of
  // zero or less still gives one sample.
  for (int k = 0; k <= Horizon(); ++k) reference.push_back(GetPoseAtTime(t + k * config_.dt));
  return reference;
}

// Expects a unit quaternion, since nothing here normalises it. (0, 0, 0.7071, 0.7071) gives a yaw
// of pi/2 with zero roll and pitch.
Eigen::Vector3d MPCTrajectoryTracker::QuaternionToEuler(const Eigen::Vector4d& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y));
  const double s = 2.0 * (w * y - z * x);
  // Rounding can push s slightly beyond 1, where asin returns NaN; such values are pinned to plus
  // or minus pi/2.
  const double pitch = std::fabs(s) >= 1.0 ? std::copysign(kPi / 2.0, s) : std::asin(s);
  const double yaw = std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z));
  return {roll, pitch, yaw};
}

// Inverse of QuaternionToEuler, built from half angles: a yaw of pi/2 alone gives z and w both
// sin(pi/4) = 0.7071.
Eigen::Vector4d MPCTrajectoryTracker::EulerToQuaternion(const Eigen::Vector3d& euler) {
  const double cr = std::cos(euler[0] / 2.0), sr = std::sin(euler[0] / 2.0);
  const double cp = std::cos(euler[1] / 2.0), sp = std::sin(euler[1] / 2.0);
  const double cy = std::cos(euler[2] / 2.0), sy = std::sin(euler[2] / 2.0);
  return {sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy,
          cr * cp * cy + sr * sp * sy};
}

// For example, 3.5 becomes -2.783, while a value already in range comes back unchanged.
double MPCTrajectoryTracker::NormalizeAngle(double angle) {
  // Far-off values are reduced first, so that the loops stay short; a non-finite one
  // becomes NaN instead of looping for ever.
  if (!(std::fabs(angle) <= 64.0 * kPi)) angle = std::remainder(angle, 2.0 * kPi);
  while (angle > kPi) angle -= 2.0 * kPi;
  while (angle < -kPi) angle += 2.0 * kPi;
  return angle;
}

}  // namespace orvis::arm_control::machine
