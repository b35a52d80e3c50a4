// The three optimisers of the control step, the cost they share and the QP's set-up.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>

#include "lbfgs.hpp"
#include "osqp.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/mpc_trajectory_tracker.h"

namespace orvis::arm_control::machine {
namespace {

constexpr int kGdMaxIterations = 50;
constexpr double kGdStep = 0.1;
// Compared with the change in cost between two iterations, not with the gradient.
constexpr double kGdTolerance = 1e-5;
constexpr double kDifferenceStep = 1e-6;
constexpr int kLbfgsReportEvery = 10;

using RobotState = MPCTrajectoryTracker::RobotState;
using ControlInput = MPCTrajectoryTracker::ControlInput;

// Position error in the plane and the wrapped yaw error of a state against its reference.
Eigen::Vector3d StateError(const RobotState& state, const RobotState& reference) {
  return {state.position.x() - reference.position.x(), state.position.y() - reference.position.y(),
          MPCTrajectoryTracker::NormalizeAngle(state.yaw - reference.yaw)};
}

Eigen::Vector3d AsVector(const ControlInput& input) { return {input.vx, input.vy, input.vyaw}; }

// Returns a reference, so CostGradient and SolveGD can change a component in place. Any index
// other than 0 or 1 means vyaw.
double& Component(ControlInput& input, int i) {
  return i == 0 ? input.vx : (i == 1 ? input.vy : input.vyaw);
}

// Lays the inputs out step by step, component i of step k at index 3k + i; vyaw of step 2 is
// element 8. Unflatten, CostGradient and BuildQPProblem rely on the same order.
Eigen::VectorXd Flatten(const std::vector<ControlInput>& inputs) {
  Eigen::VectorXd z(3 * inputs.size());
  for (std::size_t k = 0; k < inputs.size(); ++k) z.segment<3>(3 * k) = AsVector(inputs[k]);
  return z;
}

std::vector<ControlInput> Unflatten(const Eigen::VectorXd& z) {
  std::vector<ControlInput> inputs(static_cast<std::size_t>(z.size() / 3));
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    inputs[k] = {z[3 * k], z[3 * k + 1], z[3 * k + 2]};
  }
  return inputs;
}

// Forward differences of the cost, one component at a time, flat like the QP's variables.
Eigen::VectorXd CostGradient(const MPCTrajectoryTracker& tracker, std::vector<ControlInput> inputs,
                             double cost, const RobotState& current,
                             const std::vector<RobotState>& reference) {
  // Needs one cost evaluation, and so one full prediction, per component: 30 for a horizon of 10.
  // The cost passed in must belong to exactly these inputs, as it is the base of each difference.
  Eigen::VectorXd gradient(3 * inputs.size());
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    for (int i = 0; i < 3; ++i) {
      double& value = Component(inputs[k], i);
      // Put back from the saved value rather than by subtracting the step, which could leave a
      // rounding error behind in the later differences. The vector is the function's own copy, so
      // the caller's inputs stay untouched.
      const double saved = value;
      value += kDifferenceStep;
      gradient[3 * k + i] =
          (tracker.CalculateCost(inputs, current, reference) - cost) / kDifferenceStep;
      value = saved;
    }
  }
  return gradient;
}

// What the L-BFGS callbacks evaluate.
struct LbfgsProblem {
  // The members are references, so what they refer to must outlive the optimiser call; SolveLBFGS
  // keeps the problem on its stack for that time.
  const MPCTrajectoryTracker& tracker;
  const RobotState& current;
  const std::vector<RobotState>& reference;
};

// Supplies cost and gradient together for a flat vector. The speed limits do not appear here: the
// search is unconstrained, and SolveLBFGS clamps its result.
double EvaluateLbfgs(void* instance, const Eigen::VectorXd& z, Eigen::VectorXd& gradient) {
  const auto& problem = *static_cast<const LbfgsProblem*>(instance);
  const std::vector<ControlInput> inputs = Unflatten(z);
  const double cost = problem.tracker.CalculateCost(inputs, problem.current, problem.reference);
  gradient = CostGradient(problem.tracker, inputs, cost, problem.current, problem.reference);
  return cost;
}

int ReportLbfgs(void* /*instance*/, const Eigen::VectorXd& /*z*/, const Eigen::VectorXd& gradient,
                const double cost, const double /*step*/, const int k, const int /*ls*/) {
  if (k % kLbfgsReportEvery == 0) {
    VARDEK_INFO("LBFGS迭代: {}, 函数值: {}, 梯度范数: {}", k, cost, gradient.norm());
  }
  // Zero lets the optimiser go on; another value would cancel it.
  return 0;
}

// Frees only the matrix head. The value, row and column arrays belong to vectors in SolveQP, and
// freeing them here as well would release them twice.
struct CscHeadDeleter {
  void operator()(csc* matrix) const { c_free(matrix); }
};
using CscHead = std::unique_ptr<csc, CscHeadDeleter>;

}  // namespace

// Sums the weighted error and input costs over the horizon and adds a terminal cost. It needs
// Horizon() inputs and Horizon() + 1 reference states. The weights come from the stored
// tracking_error_, not from the predicted errors, so the evaluations of one solve share the same
// weights.
double MPCTrajectoryTracker::CalculateCost(const std::vector<ControlInput>& inputs,
                                           const RobotState& current,
                                           const std::vector<RobotState>& reference) const {
  const auto [q, r, s] = AdaptiveWeights(tracking_error_.first, tracking_error_.second);
  const std::vector<RobotState> predicted = PredictTrajectory(current, inputs);
  const int n = Horizon();
  double cost = 0.0;
  for (int k = 0; k < n; ++k) {
    // For k = 0 this is the current state, which no input can change; it adds a constant that
    // drops out of the gradient.
    const Eigen::Vector3d error = StateError(predicted[k], reference[k]);
    const Eigen::Vector3d input = AsVector(inputs[k]);
    cost += error.dot(q * error) + input.dot(r * input);
  }
  // The state after the last input is weighted with s in place of q.
  const Eigen::Vector3d terminal = StateError(predicted[n], reference[n]);
  return cost + terminal.dot(s * terminal);
}

// Derivatives of the RobotModel step: a by the state, b by the input. The yaw column of a says how
// a heading change shifts the position: at yaw 0, vx = 1 and dt = 0.1, a(1, 2) is 0.1, so 0.1 rad
// moves y by 0.01 m.
std::pair<Eigen::Matrix3d, Eigen::Matrix3d> MPCTrajectoryTracker::LinearizeSystem(
    const RobotState& state, const ControlInput& input) const {
  const double dt = config_.dt;
  const double c = std::cos(state.yaw);
  const double s = std::sin(state.yaw);
  Eigen::Matrix3d a = Eigen::Matrix3d::Identity();
  a(0, 2) = -dt * (input.vx * s + input.vy * c);
  a(1, 2) = dt * (input.vx * c - input.vy * s);
  Eigen::Matrix3d b = Eigen::Matrix3d::Zero();
  b(0, 0) = dt * c;
  b(0, 1) = -dt * s;
  b(1, 0) = dt * s;
  b(1, 1) = dt * c;
  b(2, 2) = dt;
  return {a, b};
}

// Sets up a separable problem: each input component has its own quadratic term, linear term and
// bounds, with no coupling between steps. It rolls the robot forward along the nominal inputs and
// takes the linear terms from the errors met on the way.
MPCTrajectoryTracker::QPProblem MPCTrajectoryTracker::BuildQPProblem(
    const RobotState& current, const std::vector<RobotState>& reference) const {
  const auto [q_weight, r_weight, s_weight] =
      AdaptiveWeights(tracking_error_.first, tracking_error_.second);
  const int n = Horizon();
  const Eigen::Vector3d bound(config_.vx_max, config_.vy_max, config_.vyaw_max);
  QPProblem problem;
  RobotState state = current;
  for (int k = 0; k < n; ++k) {
    // The nominal input is the plan of the last successful step, feed-forward included. Steps it
    // does not cover use a default input, so the first solve linearises about that.
    const ControlInput nominal = static_cast<std::size_t>(k) < previous_controls_.size()
                                     ? previous_controls_[k]
                                     : ControlInput();
    // Must use the state before it is advanced, since b depends on the yaw at the start of the
    // step.
    const Eigen::Matrix3d b = LinearizeSystem(state, nominal).second;
    // After this line the state is the one that follows input k, which is why it is compared with
    // reference[k + 1].
    state = RobotModel(state, nominal, config_.dt);
    const Eigen::Vector3d linear =
        2.0 * b.transpose() * q_weight * StateError(state, reference[k + 1]);
    for (int i = 0; i < 3; ++i) {
      // OSQP minimises half of z'Pz plus q'z, so the factor 2 restores the full input cost. With a
      // weight of 0.5 and a linear term of 0.4, P is 1 and the unbounded optimum is -0.4; a bound
      // of 0.3 would cut it to -0.3.
      problem.p_diagonal.push_back(2.0 * r_weight(i, i));
      problem.q.push_back(linear[i]);
      problem.lower.push_back(-bound[i]);
      problem.upper.push_back(bound[i]);
    }
  }
  // With no steps there is no last input, and the index 3 * (n - 1) would be negative.
  if (n > 0) {
    // The terminal error weighs on the last input only.
    const Eigen::Vector3d terminal = config_.dt * 2.0 * s_weight * StateError(state, reference[n]);
    for (int i = 0; i < 3; ++i) problem.q[3 * (n - 1) + i] += terminal[i];
  }
  return problem;
}

std::vector<MPCTrajectoryTracker::ControlInput> MPCTrajectoryTracker::SolveQP(
    const RobotState& current, const std::vector<RobotState>& reference) const {
  QPProblem problem = BuildQPProblem(current, reference);
  const c_int n = static_cast<c_int>(problem.q.size());
  // Both matrices are diagonal and share these arrays: one entry per column, in the row of the
  // same number. For n = 3 the rows are 0, 1, 2 and the column starts 0, 1, 2, 3, the last one
  // being the total count.
  std::vector<c_int> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  std::vector<c_int> columns(n + 1);
  std::iota(columns.begin(), columns.end(), 0);
  // The constraint matrix is the identity, so the lower and upper limits apply directly to the
  // inputs.
  std::vector<c_float> ones(n, 1.0);
  // Only points into the arrays, so the vectors have to stay alive and unresized while the matrix
  // is in use.
  const CscHead p(csc_matrix(n, n, n, problem.p_diagonal.data(), rows.data(), columns.data()));
  const CscHead a(csc_matrix(n, n, n, ones.data(), rows.data(), columns.data()));
  OSQPData data;
  data.n = n;
  data.m = n;
  data.P = p.get();
  data.A = a.get();
  data.q = problem.q.data();
  data.l = problem.lower.data();
  data.u = problem.upper.data();

  OSQPSettings settings;
  osqp_set_default_settings(&settings);
  settings.verbose = 0;
  settings.warm_start = 1;
  settings.max_iter = config_.qp_max_iter;
  settings.eps_abs = config_.qp_eps_abs;
  settings.eps_rel = config_.qp_eps_rel;
  settings.rho = config_.qp_rho;

  OSQPWorkspace* work = nullptr;
  const c_int code = osqp_setup(&work, &data, &settings);
  std::vector<ControlInput> result;
  // A failed setup still yields a plan, from gradient descent, rather than an empty result.
  if (code != 0 || work == nullptr) {
    VARDEK_WARN("QP求解器设置失败，错误码: {}, 使用梯度下降法", code);
    result = SolveGD(current, reference);
  } else {
    osqp_solve(work);
    const c_int status = work->info->status_val;
    // A solution that met only the looser tolerances is accepted too; any other status falls back
    // on gradient descent.
    if (status == OSQP_SOLVED || status == OSQP_SOLVED_INACCURATE) {
      Eigen::Map<const Eigen::VectorXd> z(work->solution->x, n);
      // OSQP keeps the bounds only to within its tolerances, so the result is clamped. The inputs
      // are copied out here because the solution memory goes away with the workspace.
      for (const ControlInput& input : Unflatten(z)) result.push_back(ClampInput(input));
      VARDEK_DEBUG("QP求解成功，迭代次数: {}, 目标值: {:.6f}", work->info->iter,
                   work->info->obj_val);
    } else {
      VARDEK_WARN("QP求解失败，状态: {}, 使用梯度下降法", work->info->status);
      result = SolveGD(current, reference);
    }
  }
  // Reached from each branch, so the workspace is also released after a fallback.
  osqp_cleanup(work);
  return result;
}

// Starts the search from the motion of the reference itself, one input per step. A reference
// shorter than the horizon repeats its last state, so it must not be empty. The guess is not
// limited to the speed bounds.
std::vector<MPCTrajectoryTracker::ControlInput> MPCTrajectoryTracker::InitialGuess(
    const std::vector<RobotState>& reference) const {
  std::vector<ControlInput> inputs;
  for (std::size_t k = 0; k < static_cast<std::size_t>(Horizon()); ++k) {
    const RobotState& target = k < reference.size() ? reference[k] : reference.back();
    inputs.push_back(ReferenceVelocityInBaseFrame(target));
  }
  return inputs;
}

// Descends with a fixed step and clamps after each move, which keeps the inputs within the speed
// limits. It returns the last iterate, whether the cost settled or the iterations ran out.
std::vector<MPCTrajectoryTracker::ControlInput> MPCTrajectoryTracker::SolveGD(
    const RobotState& current, const std::vector<RobotState>& reference) const {
  std::vector<ControlInput> inputs = InitialGuess(reference);
  // The largest double keeps the first stopping test from firing at a finite cost of ordinary
  // size.
  double previous = std::numeric_limits<double>::max();
  for (int iteration = 0; iteration < kGdMaxIterations; ++iteration) {
    const double cost = CalculateCost(inputs, current, reference);
    // Tested before the gradient is computed, the costly part of an iteration.
    if (std::fabs(previous - cost) < kGdTolerance) break;
    previous = cost;
    const Eigen::VectorXd gradient = CostGradient(*this, inputs, cost, current, reference);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      // A gradient component of 2.0 lowers its input by 0.2.
      for (int i = 0; i < 3; ++i) Component(inputs[k], i) -= kGdStep * gradient[3 * k + i];
      inputs[k] = ClampInput(inputs[k]);
    }
  }
  VARDEK_INFO("MPC梯度下降优化完成，最终代价: {}", CalculateCost(inputs, current, reference));
  return inputs;
}

std::vector<MPCTrajectoryTracker::ControlInput> MPCTrajectoryTracker::SolveLBFGS(
    const RobotState& current, const std::vector<RobotState>& reference) const {
  Eigen::VectorXd z = Flatten(InitialGuess(reference));
  lbfgs::lbfgs_parameter_t parameters;
  parameters.mem_size = 16;
  parameters.g_epsilon = 1e-5;
  // Together with delta this ends the search once the cost has changed by less than that relative
  // amount over three iterations.
  parameters.past = 3;
  parameters.delta = 1e-6;
  parameters.max_iterations = 100;
  parameters.max_linesearch = 40;
  LbfgsProblem problem{*this, current, reference};
  double final_cost = 0.0;
  // The null argument is the optional step-bound callback, so the line search has no limit of its
  // own from the problem.
  const int code = lbfgs::lbfgs_optimize(z, final_cost, EvaluateLbfgs, nullptr, ReportLbfgs,
                                         &problem, parameters);
  VARDEK_INFO("MPC LBFGS求解完成，返回码: {}, 最终代价: {}", code, final_cost);
  std::vector<ControlInput> inputs;
  // The search knows nothing of the speed limits; they are imposed on its result here.
  for (const ControlInput& input : Unflatten(z)) inputs.push_back(ClampInput(input));
  if (code < 0) {
    VARDEK_WARN("MPC LBFGS求解失败，返回零控制");
    // Negative codes are errors. The list keeps its length, so there is still one input per step.
    inputs.assign(inputs.size(), ControlInput());
  }
  return inputs;
}

// Releases the workspace held as a member; SolveQP builds and frees its own. Clearing the pointer
// makes a second call harmless. It takes no lock itself.
void MPCTrajectoryTracker::CleanupQPSolver() {
  if (qp_workspace_ != nullptr) {
    osqp_cleanup(qp_workspace_);
    qp_workspace_ = nullptr;
  }
  qp_initialized_ = false;
}

MPCTrajectoryTracker::QPPerformanceStats MPCTrajectoryTracker::GetQPPerformanceStats() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Copied while the lock is held, so the figures belong together.
  return qp_stats_;
}

}  // namespace orvis::arm_control::machine
