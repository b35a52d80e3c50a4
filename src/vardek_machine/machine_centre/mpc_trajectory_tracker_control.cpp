// The control step: delay-compensated reference, solver run, feed-forward, delay estimate,
// completion; and the motion models and adaptive weights the solvers predict with.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/mpc_trajectory_tracker.h"

namespace orvis::arm_control::machine {
namespace {

constexpr double kHistorySpan = 10.0;   // seconds of applied commands kept
constexpr std::size_t kMinHistory = 5;  // entries needed beyond this to estimate
constexpr double kMinStepGap = 0.05;    // step spacings counted, both ends excluded
constexpr double kMaxStepGap = 0.5;
constexpr double kDelaySmoothing = 0.1;     // weight of the new mean spacing
constexpr double kCompletionRadius = 0.01;  // metres in the plane

using RobotState = MPCTrajectoryTracker::RobotState;
using ControlInput = MPCTrajectoryTracker::ControlInput;

// If low exceeds high, low wins, because the lower limit is applied last.
double Limit(double value, double low, double high) { return std::max(low, std::min(high, value)); }

double PlaneDistance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// Checks the pose alone, the part of a state that the error terms are built from.
bool IsFinite(const RobotState& state) {
  return state.position.allFinite() && std::isfinite(state.yaw);
}

}  // namespace

// Runs one control step under the lock from start to end. What carries over to the next step
// (previous_controls_, tracking_error_, control_history_) is written only once a solver has
// returned inputs. An early return leaves those as they were and hands back a default-constructed
// command.
MPCTrajectoryTracker::ControlInput MPCTrajectoryTracker::SolveMPC(double t) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_ || trajectory_.empty()) {
    VARDEK_WARN("MPC控制器未初始化或轨迹数据为空");
    return ControlInput();
  }
  // The first call that finds data fixes time zero, and UpdateCompletion measures elapsed time
  // from it. If that call comes at t = 12.0, a call at t = 15.0 is 3.0 s into the run.
  if (start_time_ < kNotStarted) {
    start_time_ = t;
    VARDEK_INFO("开始MPC轨迹跟踪");
  }
  const std::vector<RobotState> reference = GetReferenceTrajectoryWithCompensation(t);
  // With delay compensation on, this first reference state already lies the delay plus the
  // lookahead in the future. The errors below therefore include the distance still to be covered
  // in that time: at 0.5 m/s and 0.2 s ahead, a robot exactly on schedule shows 0.1 m.
  const RobotState& target = reference.front();
  const double position_error = PlaneDistance(current_state_.position, target.position);
  const double yaw_error = NormalizeAngle(current_state_.yaw - target.yaw);
  VARDEK_INFO(
      "MPC求解 -- 当前时间: {:.3f}s, 轨迹开始时间: {:.3f}s, 已运行时间: {:.3f}s,                 "
      "      参考轨迹误差 - 位置误差={:.3f}m, 偏航角误差={:.3f}rad",
      t, start_time_, start_time_ > 0.0 ? t - start_time_ : 0.0, position_error, yaw_error);
  // Has to come before the solver. A NaN pose would spread through the predicted states into the
  // cost, and since comparisons with NaN are false, the stopping test in SolveGD would not fire.
  if (!IsFinite(current_state_) || !std::all_of(reference.begin(), reference.end(), IsFinite)) {
    VARDEK_WARN("MPC当前状态或参考轨迹含有非有限值，返回零控制");
    return ControlInput();
  }

  const auto begin = std::chrono::steady_clock::now();
  // The solvers read previous_controls_ and tracking_error_ as the last successful step left them;
  // this step's values are stored further down. The adaptive weights thus lag one step behind but
  // stay constant during a solve.
  const std::vector<ControlInput> inputs = RunSolver(reference);
  const double solve_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  // Recorded before the result is checked, so failed runs count in the timing figures and in
  // total_solves too.
  RecordSolveTime(solve_ms);
  if (inputs.empty()) {
    VARDEK_WARN("MPC优化失败，返回零控制");
    ++qp_stats_.failed_solves;
    return ControlInput();
  }
  ++qp_stats_.successful_solves;

  // The whole plan is kept, not just the input sent out, because BuildQPProblem linearises around
  // it on the next call.
  previous_controls_ = AddFeedforwardCompensation(inputs, reference);
  // Only the first input of the plan is applied; the next call plans afresh. The clamp also covers
  // the path where AddFeedforwardCompensation returns early without limiting anything.
  const ControlInput command = ClampInput(previous_controls_.front());
  UpdateDelayEstimation(t, command);
  tracking_error_ = {position_error, yaw_error};
  UpdateCompletion(t);
  VARDEK_DEBUG("MPC求解完成，耗时: {:.3f}ms, 控制输入: vx={:.3f}, vy={:.3f}, vyaw={:.3f}", solve_ms,
               command.vx, command.vy, command.vyaw);
  return command;
}

std::vector<MPCTrajectoryTracker::ControlInput> MPCTrajectoryTracker::RunSolver(
    const std::vector<RobotState>& reference) const {
  switch (config_.solver_type) {
    case SolverType::LBFGS:
      return SolveLBFGS(current_state_, reference);
    case SolverType::QP:
      return SolveQP(current_state_, reference);
    // A value that is neither LBFGS nor QP ends up here, in the same gradient descent that SolveQP
    // falls back on.
    default:
      return SolveGD(current_state_, reference);
  }
}

void MPCTrajectoryTracker::RecordSolveTime(double solve_ms) {
  QPPerformanceStats& s = qp_stats_;
  ++s.total_solves;
  // Running mean without a stored list; total_solves must already include this run. A mean of 2 ms
  // over 3 solves and a new one of 6 ms give (6 + 2 * 3) / 4 = 3 ms.
  s.avg_solve_time_ms = (solve_ms + s.avg_solve_time_ms * (s.total_solves - 1)) / s.total_solves;
  s.max_solve_time_ms = std::max(s.max_solve_time_ms, solve_ms);
  s.min_solve_time_ms = std::min(s.min_solve_time_ms, solve_ms);
}

void MPCTrajectoryTracker::UpdateCompletion(double t) {
  // Completion needs both conditions: the time of the last stamp has passed and the robot is near
  // the last point. Being near the goal early does not count, which matters for a path that ends
  // where it began. Once set, the flag is not reevaluated here.
  if (tracking_complete_ || t - start_time_ < time_stamps_.back()) return;
  // Heading plays no part; the distance is taken in the plane only.
  if (PlaneDistance(current_state_.position, trajectory_.back().position) < kCompletionRadius) {
    VARDEK_INFO("MPC轨迹跟踪完成");
    tracking_complete_ = true;
  }
}

bool MPCTrajectoryTracker::IsTrajectoryTrackingComplete() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return tracking_complete_;
}

std::pair<double, double> MPCTrajectoryTracker::GetTrackingError() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Position error in metres and signed yaw error in radians, from the latest step whose solver
  // returned inputs.
  return tracking_error_;
}

double MPCTrajectoryTracker::EstimateTotalDelay() const {
  if (!config_.enable_delay_compensation) return 0.0;
  // A measured delay takes precedence; the configured one serves until UpdateDelayEstimation has
  // produced a positive value.
  return estimated_delay_ > 0.0 ? estimated_delay_ : config_.estimated_delay;
}

std::vector<MPCTrajectoryTracker::RobotState>
MPCTrajectoryTracker::GetReferenceTrajectoryWithCompensation(double t) const {
  if (!config_.enable_delay_compensation) return GetReferenceTrajectory(t);
  const double delay = EstimateTotalDelay();
  VARDEK_DEBUG("延迟补偿 - 总延迟: {:.3f}s, 预瞄时间: {:.3f}s", delay, config_.lookahead_time);
  const double dt = config_.dt;
  std::vector<RobotState> reference;
  // Yields Horizon() + 1 states, one more than there are inputs, because CalculateCost compares
  // the state after the last input with the last entry.
  for (int k = 0; k <= Horizon(); ++k) {
    // With dt = 0.1, a delay of 0.05 and a lookahead of 0.1, entry k = 2 is the pose at t + 0.35.
    const double t_k = t + k * dt + delay + config_.lookahead_time;
    RobotState state = GetPoseAtTime(t_k);
    // The last state gets no forward-difference velocity. AddFeedforwardCompensation leaves that
    // entry out, and InitialGuess reads only the first Horizon() entries.
    if (k < Horizon()) {
      const RobotState next = GetPoseAtTime(t_k + dt);
      state.velocity = {(next.position.x() - state.position.x()) / dt,
                        (next.position.y() - state.position.y()) / dt, 0.0};
      // Wrapping keeps a step across the ±π seam short: from 3.1 to -3.1 rad is a turn of about
      // 0.083 rad, not -6.2.
      state.yaw_rate = NormalizeAngle(next.yaw - state.yaw) / dt;
    }
    reference.push_back(state);
  }
  return reference;
}

void MPCTrajectoryTracker::UpdateDelayEstimation(double t, const ControlInput& input) {
  if (!config_.enable_delay_compensation) return;
  control_history_.emplace_back(t, input);
  // Stops at the entry just added at the latest, since its age is zero.
  while (!control_history_.empty() && t - control_history_.front().first > kHistorySpan) {
    control_history_.pop_front();
  }
  if (control_history_.size() <= kMinHistory) return;
  double sum = 0.0;
  int count = 0;
  for (std::size_t i = 1; i < control_history_.size(); ++i) {
    const double gap = control_history_[i].first - control_history_[i - 1].first;
    // Drops spacings that would distort the mean, such as a pause between runs. Of the gaps 0.1,
    // 0.1 and 0.7 s, only the first two count and the mean is 0.1 s.
    if (gap > kMinStepGap && gap < kMaxStepGap) {
      sum += gap;
      ++count;
    }
  }
  // Without a usable gap the old estimate stands, and the division below by zero is avoided.
  if (count == 0) return;
  // Moves a tenth of the way to the new mean: an estimate of 0.10 s and a mean of 0.20 s give 0.11
  // s.
  estimated_delay_ = kDelaySmoothing * (sum / count) + (1.0 - kDelaySmoothing) * estimated_delay_;
  VARDEK_DEBUG("延迟估计更新: {:.3f}s", estimated_delay_);
}

std::vector<MPCTrajectoryTracker::ControlInput> MPCTrajectoryTracker::AddFeedforwardCompensation(
    const std::vector<ControlInput>& inputs, const std::vector<RobotState>& reference) const {
  std::vector<ControlInput> result = inputs;
  const double gain = config_.feedforward_gain;
  // Returns the inputs as they came, without clamping.
  if (!config_.enable_feedforward || gain < 1e-6) return result;
  // Leaves out the final reference state, which closes the horizon and has no input of its own.
  const std::size_t with_reference = reference.empty() ? 0 : reference.size() - 1;
  const std::size_t steps =
      std::min({static_cast<std::size_t>(Horizon()), with_reference, result.size()});
  for (std::size_t k = 0; k < steps; ++k) {
    const ControlInput feedforward = ReferenceVelocityInBaseFrame(reference[k]);
    result[k].vx += gain * feedforward.vx;
    result[k].vy += gain * feedforward.vy;
    result[k].vyaw += gain * feedforward.vyaw;
    // Limited after the sum, since an input already near its bound can exceed it once the
    // reference velocity is added.
    result[k] = ClampInput(result[k]);
  }
  VARDEK_DEBUG("前馈补偿应用完成，增益: {:.2f}", gain);
  return result;
}

// Turns the world-frame velocity by -yaw, the inverse of the rotation in RobotModel. At a yaw of
// π/2 a reference moving at (0, 1) gives vx = 1 and vy = 0, plain forward motion. The yaw used is
// that of the reference, not of the robot.
MPCTrajectoryTracker::ControlInput MPCTrajectoryTracker::ReferenceVelocityInBaseFrame(
    const RobotState& reference) {
  const double c = std::cos(reference.yaw);
  const double s = std::sin(reference.yaw);
  const double vx = reference.velocity.x();
  const double vy = reference.velocity.y();
  return {c * vx + s * vy, -s * vx + c * vy, reference.yaw_rate};
}

MPCTrajectoryTracker::ControlInput MPCTrajectoryTracker::ClampInput(
    const ControlInput& input) const {
  return {Limit(input.vx, -config_.vx_max, config_.vx_max),
          Limit(input.vy, -config_.vy_max, config_.vy_max),
          Limit(input.vyaw, -config_.vyaw_max, config_.vyaw_max)};
}

// One Euler step: the base-frame velocity is turned into the world frame with the yaw at the start
// of the step. At yaw π/2, vx = 1 and dt = 0.1 move y by 0.1. LinearizeSystem holds the
// derivatives of these equations, so a change here must be made there too.
MPCTrajectoryTracker::RobotState MPCTrajectoryTracker::RobotModel(const RobotState& state,
                                                                  const ControlInput& input,
                                                                  double dt) const {
  const double c = std::cos(state.yaw);
  const double s = std::sin(state.yaw);
  RobotState next;
  next.position = {state.position.x() + (c * input.vx - s * input.vy) * dt,
                   state.position.y() + (s * input.vx + c * input.vy) * dt, state.position.z()};
  next.yaw = NormalizeAngle(state.yaw + input.vyaw * dt);
  return next;
}

MPCTrajectoryTracker::RobotState MPCTrajectoryTracker::EnhancedRobotModel(const RobotState& state,
                                                                          const ControlInput& input,
                                                                          double dt) const {
  if (!config_.enable_delay_compensation) return RobotModel(state, input, dt);
  // Models a base that reaches only part of the commanded speed: with acceleration_lag at 0.2, a
  // command of 1.0 m/s moves the state as 0.8 would. CalculateCost predicts this way through
  // PredictTrajectory, while BuildQPProblem steps with RobotModel directly.
  const double share = 1.0 - config_.acceleration_lag;
  return RobotModel(state, {share * input.vx, share * input.vy, share * input.vyaw}, dt);
}

std::vector<MPCTrajectoryTracker::RobotState> MPCTrajectoryTracker::PredictTrajectory(
    const RobotState& state, const std::vector<ControlInput>& inputs) const {
  // The first entry is the starting state, so entry k + 1 is the state after input k. The inputs
  // must number at least Horizon().
  std::vector<RobotState> states{state};
  for (int k = 0; k < Horizon(); ++k) {
    states.push_back(EnhancedRobotModel(states.back(), inputs[k], config_.dt));
  }
  return states;
}

MPCTrajectoryTracker::RobotState MPCTrajectoryTracker::PredictFutureState(double /*t*/,
                                                                          double delay) const {
  RobotState state = current_state_;
  if (!config_.enable_delay_compensation || delay <= 0.0) return state;
  double remaining = delay;
  for (auto entry = control_history_.rbegin(); entry != control_history_.rend() && remaining > 0.0;
       ++entry) {
    const double h = std::min(remaining, config_.dt);
    state = EnhancedRobotModel(state, entry->second, h);
    remaining -= h;
  }
  const ControlInput latest =
      control_history_.empty() ? ControlInput() : control_history_.back().second;
  // Covers the part of the delay that the history does not reach, holding the newest command. The
  // last slice is cut short: 0.25 s at dt = 0.1 takes steps of 0.1, 0.1 and 0.05. dt must be
  // positive for the loop to end.
  while (remaining > 0.0) {
    const double h = std::min(remaining, config_.dt);
    state = EnhancedRobotModel(state, latest, h);
    remaining -= h;
  }
  return state;
}

std::tuple<Eigen::Matrix3d, Eigen::Matrix3d, Eigen::Matrix3d> MPCTrajectoryTracker::AdaptiveWeights(
    double position_error, double yaw_error) const {
  const double low = config_.min_weight_scale;
  const double high = config_.max_weight_scale;
  // Errors are measured as a share of their configured maximum, so both maxima must be nonzero.
  const double position_ratio = position_error / config_.pos_max_error;
  const double yaw_ratio = std::fabs(yaw_error) / config_.yaw_max_error;
  const double position_scale = Limit(1.0 + config_.adaptive_gain_pos * position_ratio, low, high);
  const double yaw_scale = Limit(1.0 + config_.adaptive_gain_yaw * yaw_ratio, low, high);
  // Inputs get cheaper as errors grow, letting the solver act harder when far off. With both
  // ratios at 0.5 the scale is 1 / (1 + 0.5 * 1.0), about 0.67, before the limits apply.
  const double input_scale = Limit(1.0 / (1.0 + 0.5 * (position_ratio + yaw_ratio)), low, high);

  Eigen::Matrix3d q = config_.Q_base;
  Eigen::Matrix3d s = config_.S_base;
  // Only the diagonal is scaled: x and y by the position error, the third entry by the yaw error.
  // Any off-diagonal terms of the base matrices stay as configured.
  for (Eigen::Matrix3d* weight : {&q, &s}) {
    (*weight)(0, 0) *= position_scale;
    (*weight)(1, 1) *= position_scale;
    (*weight)(2, 2) *= yaw_scale;
  }
  Eigen::Matrix3d r = config_.R_base;
  for (int i = 0; i < 3; ++i) r(i, i) *= input_scale;
  VARDEK_DEBUG(
      "自适应权重调整 - 位置误差: {:.3f}m, 角度误差: {:.3f}rad, 位置缩放: {:.3f}, 角度缩放: "
      "{:.3f}, 控制缩放: {:.3f}",
      position_error, yaw_error, position_scale, yaw_scale, input_scale);
  return {q, r, s};
}

}  // namespace orvis::arm_control::machine
