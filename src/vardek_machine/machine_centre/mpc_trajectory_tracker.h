// Model-predictive tracking of a timed planar path by the mobile base.
//
// From the measured base pose and the caller's time, every control step samples the path
// over the prediction horizon (shifted ahead by the estimated delay and a look-ahead),
// optimises a sequence of body-frame velocity commands (a QP, gradient descent or L-BFGS),
// adds a share of the path's own velocity, and returns the bounded first command.
//
// Every public operation that locks says so; the others read the tracker's state without
// a lock and are meant for the control thread, inside or beside a step.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "osqp.h"

namespace orvis::arm_control::machine {

class MPCTrajectoryTracker {
 public:
  enum class SolverType { GD = 0, LBFGS = 1, QP = 2 };

  // Every setting of the tracker, each named as its key under `mpc_config`.
  struct MPCConfig {
    int horizon = 10;  // prediction steps N
    double dt = 0.1;   // seconds per step
    double vx_max = 1.0;
    double vy_max = 1.0;
    double vyaw_max = 0.5;
    double pos_max_error = 0.5;  // metres, scale of the position error in the weights
    double yaw_max_error = 3.141592653589793;
    std::string base_frame_id = "base_footprint";
    std::string map_frame_id = "map";
    SolverType solver_type = SolverType::QP;
    Eigen::Matrix3d Q_base = Diagonal(70.0, 70.0, 25.0);    // stage state-error weight
    Eigen::Matrix3d R_base = Diagonal(0.1, 0.1, 0.05);      // input weight
    Eigen::Matrix3d S_base = Diagonal(150.0, 150.0, 75.0);  // terminal state-error weight
    double adaptive_gain_pos = 1.5;
    double adaptive_gain_yaw = 1.5;
    double max_weight_scale = 5.0;
    double min_weight_scale = 0.1;
    int qp_max_iter = 1000;
    double qp_eps_abs = 1e-6;
    double qp_eps_rel = 1e-6;
    double qp_rho = 0.1;
    double feedforward_gain = 0.7;
    double estimated_delay = 0.15;  // seconds, used while the running estimate is not positive
    double lookahead_time = 0.2;    // seconds
    bool enable_delay_compensation = true;
    bool enable_feedforward = true;
    double acceleration_lag = 0.1;  // the lag-aware model moves with (1 - lag) of each command

    // The `mpc_config` node of a YAML file. Never fails: a missing or broken file gives the
    // defaults, an invalid value its key's default.
    static MPCConfig loadFromYaml(const std::string& path);

    static Eigen::Matrix3d Diagonal(double a, double b, double c) {
      return Eigen::Vector3d(a, b, c).asDiagonal();
    }
  };

  struct TrajectoryPoint {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();         // map frame, metres
    Eigen::Vector4d orientation = Eigen::Vector4d(0, 0, 0, 1);  // quaternion x, y, z, w
    double time_stamp = 0.0;  // seconds from the first control step after the load
  };

  struct RobotState {
    Eigen::Vector3d position = Eigen::Vector3d::Zero();  // map frame, metres
    double yaw = 0.0;
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();  // vx, vy in the map frame; third unused
    double yaw_rate = 0.0;
  };

  // A body-frame velocity command: forward, left, and the yaw rate.
  struct ControlInput {
    double vx = 0.0;
    double vy = 0.0;
    double vyaw = 0.0;
  };

  struct QPPerformanceStats {
    int total_solves = 0;
    int successful_solves = 0;
    int failed_solves = 0;
    double avg_solve_time_ms = 0.0;
    double max_solve_time_ms = 0.0;
    double min_solve_time_ms = 1000.0;

    void reset() { *this = QPPerformanceStats(); }
  };

  // The QP of one step: minimise 1/2 z'Pz + q'z with P diagonal, subject to
  // lower <= z <= upper; z holds vx, vy, vyaw of input 0, then of input 1, and so on.
  struct QPProblem {
    std::vector<double> p_diagonal;
    std::vector<double> q;
    std::vector<double> lower;
    std::vector<double> upper;
  };

  MPCTrajectoryTracker() = default;
  ~MPCTrajectoryTracker();
  MPCTrajectoryTracker(const MPCTrajectoryTracker&) = delete;
  MPCTrajectoryTracker& operator=(const MPCTrajectoryTracker&) = delete;

  // Configuration, path and state; each of these locks.
  bool Initialize(const MPCConfig& config);
  bool LoadTrajectoryFromPath(const std::vector<TrajectoryPoint>& path);
  bool LoadTrajectory(const std::string& file_path);
  const MPCConfig& GetConfig() const;
  void SetCurrentState(const RobotState& state);
  void Reset();
  RobotState GetReferenceState(double t) const;
  std::vector<RobotState> GetCurrentReferenceTrajectory(double t) const;
  const std::vector<TrajectoryPoint>& GetTrajectory() const;
  // Per path point: vx, vy (map frame) and the yaw rate, by finite differences.
  std::vector<Eigen::Vector3d> GetTrajectoryVelocities() const;

  // The path sampled at caller time t; all zero before tracking has started.
  RobotState GetPoseAtTime(double t) const;
  // horizon + 1 samples from t on, dt apart.
  std::vector<RobotState> GetReferenceTrajectory(double t) const;

  static Eigen::Vector3d QuaternionToEuler(const Eigen::Vector4d& q);
  static Eigen::Vector4d EulerToQuaternion(const Eigen::Vector3d& euler);
  // Wraps into [-pi, pi]; both ends are kept as they are.
  static double NormalizeAngle(double angle);

  // Control step; these lock.
  ControlInput SolveMPC(double t);
  bool IsTrajectoryTrackingComplete() const;
  std::pair<double, double> GetTrackingError() const;
  QPPerformanceStats GetQPPerformanceStats() const;

  // Delay compensation, feed-forward and motion models.
  double EstimateTotalDelay() const;
  std::vector<RobotState> GetReferenceTrajectoryWithCompensation(double t) const;
  std::vector<ControlInput> AddFeedforwardCompensation(
      const std::vector<ControlInput>& inputs, const std::vector<RobotState>& reference) const;
  RobotState RobotModel(const RobotState& state, const ControlInput& input, double dt) const;
  RobotState EnhancedRobotModel(const RobotState& state, const ControlInput& input,
                                double dt) const;
  std::vector<RobotState> PredictTrajectory(const RobotState& state,
                                            const std::vector<ControlInput>& inputs) const;
  RobotState PredictFutureState(double t, double delay) const;
  // (Q, R, S): the base weights scaled by the position error (m) and yaw error (rad).
  std::tuple<Eigen::Matrix3d, Eigen::Matrix3d, Eigen::Matrix3d> AdaptiveWeights(
      double position_error, double yaw_error) const;

  // Optimisers: horizon inputs for horizon + 1 reference states, each within its bound.
  std::vector<ControlInput> SolveQP(const RobotState& current,
                                    const std::vector<RobotState>& reference) const;
  std::vector<ControlInput> SolveGD(const RobotState& current,
                                    const std::vector<RobotState>& reference) const;
  std::vector<ControlInput> SolveLBFGS(const RobotState& current,
                                       const std::vector<RobotState>& reference) const;
  QPProblem BuildQPProblem(const RobotState& current,
                           const std::vector<RobotState>& reference) const;
  double CalculateCost(const std::vector<ControlInput>& inputs, const RobotState& current,
                       const std::vector<RobotState>& reference) const;
  // (A, B) of the base model linearised at the state and input.
  std::pair<Eigen::Matrix3d, Eigen::Matrix3d> LinearizeSystem(const RobotState& state,
                                                              const ControlInput& input) const;
  void CleanupQPSolver();

  // Each component limited to its bound.
  ControlInput ClampInput(const ControlInput& input) const;
  // The reference's velocity turned into the frame of a base heading along its yaw.
  static ControlInput ReferenceVelocityInBaseFrame(const RobotState& reference);

 private:
  int Horizon() const { return config_.horizon > 0 ? config_.horizon : 0; }
  // Replaces the path, its stamps and velocities, and resets tracking.
  void StorePath(std::vector<TrajectoryPoint> path);
  void CalculateTrajectoryVelocities();
  void UpdateDelayEstimation(double t, const ControlInput& input);
  std::vector<ControlInput> RunSolver(const std::vector<RobotState>& reference) const;
  void RecordSolveTime(double solve_ms);
  void UpdateCompletion(double t);
  std::vector<ControlInput> InitialGuess(const std::vector<RobotState>& reference) const;

  static constexpr double kNotStarted = 1e-6;  // a start time below it: not started

  MPCConfig config_;
  std::vector<TrajectoryPoint> trajectory_;
  std::vector<Eigen::Vector3d> trajectory_velocities_;
  std::vector<double> time_stamps_;
  RobotState current_state_;
  double start_time_ = 0.0;
  bool tracking_complete_ = false;
  bool initialized_ = false;
  mutable std::recursive_mutex mutex_;
  std::pair<double, double> tracking_error_{0.0, 0.0};  // metres, radians
  OSQPWorkspace* qp_workspace_ = nullptr;
  bool qp_initialized_ = false;
  QPPerformanceStats qp_stats_;
  std::vector<ControlInput> previous_controls_;
  std::deque<std::pair<double, ControlInput>> control_history_;
  double estimated_delay_ = 0.15;
};

}  // namespace orvis::arm_control::machine
