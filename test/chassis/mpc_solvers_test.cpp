/*
 * Checks the QP, gradient-descent and L-BFGS solvers of the MPC tracker against answers found
 * another way: a closed form, sums done by hand, finite differences or counted log lines. Each
 * test initialises its tracker with a configuration, then calls a solver or one of its parts
 * directly with a state and a reference, or loads a path and goes through SolveMPC. The input
 * sequence left by the last step feeds the next QP, so the order of SolveMPC, Initialize and Reset
 * matters. Several checks read the log, which makes the log level part of their set-up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tracker_fixture.h"

namespace chassis_test {
namespace {

// The closed-form optimum of a QP with diagonal P and box bounds.
std::vector<double> ClosedForm(const Tracker::QPProblem& qp) {
  // With a diagonal P the variables do not interact: each minimises p z²/2 + q z at z = -q/p, and
  // clamping that to the box gives the bounded optimum. This needs every p positive. For q =
  // -0.176 and p = 0.2 it gives 0.88.
  std::vector<double> z;
  for (std::size_t i = 0; i < qp.q.size(); ++i) {
    z.push_back(std::clamp(-qp.q[i] / qp.p_diagonal[i], qp.lower[i], qp.upper[i]));
  }
  return z;
}

// Step k lands at 3k to 3k + 2, the layout that the QP's q and bounds use.
std::vector<double> Flat(const std::vector<ControlInput>& inputs) {
  std::vector<double> z;
  for (const ControlInput& u : inputs) z.insert(z.end(), {u.vx, u.vy, u.vyaw});
  return z;
}

// Every state of the reference at one pose, standing still.
std::vector<RobotState> Standing(int horizon, double x, double y, double yaw) {
  // One state more than there are inputs: N inputs lead from state 0 to state N.
  RobotState state;
  state.position = {x, y, 0};
  state.yaw = yaw;
  return std::vector<RobotState>(horizon + 1, state);
}

RobotState StateOf(double x, double y, double yaw) {
  RobotState state;
  state.position = {x, y, 0};
  state.yaw = yaw;
  return state;
}

// Low tracking weights keep more optima off the bounds. By the sums of the one-step test, an x
// error e asks for a vx of (70 + 150) e with the default weights but (5 + 10) e with these, so the
// bound of 1.0 is met at about 0.0045 m and 0.067 m.
MPCConfig Gentle() {
  MPCConfig config;
  config.Q_base = MPCConfig::Diagonal(5, 5, 2);
  config.S_base = MPCConfig::Diagonal(10, 10, 5);
  return config;
}

class Solvers : public testing::Test {
 protected:
  // Declared before the tracker and so destroyed after it: the level holds for the tracker's whole
  // life.
  ScopedLogLevel quiet_{spdlog::level::warn};
  Tracker tracker_;
};

TEST_F(Solvers, QpMatchesTheClosedFormOfItsOwnProblem) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> offset(-0.3, 0.3);
  // The curve lasts 10 s, so some draws can fall up to 1 s past its end.
  std::uniform_real_distribution<double> elapsed(0.0, 11.0);
  const std::vector<TrajectoryPoint> curve = QuarterCircle();
  for (const MPCConfig& config : {MPCConfig(), Gentle()}) {
    tracker_.Initialize(config);
    tracker_.LoadTrajectoryFromPath(curve);
    tracker_.SetCurrentState(StateAt(curve.front()));
    for (int trial = 0; trial < 12; ++trial) {
      const double t = kStart + elapsed(random);
      const RobotState due = tracker_.GetPoseAtTime(t);
      const RobotState current =
          StateOf(due.position.x() + offset(random) / 3, due.position.y() + offset(random) / 3,
                  due.yaw + offset(random));
      // Steps on the way give the QP a previous sequence and a tracking error.
      tracker_.SetCurrentState(current);
      tracker_.SolveMPC(t);
      const std::vector<RobotState> reference = tracker_.GetReferenceTrajectoryWithCompensation(t);
      // The problem and its solution must come from the same stored input sequence. A SolveMPC
      // between the two calls could change that sequence and leave the closed form answering a
      // different QP.
      const std::vector<double> want = ClosedForm(tracker_.BuildQPProblem(current, reference));
      const std::vector<double> got = Flat(tracker_.SolveQP(current, reference));
      ASSERT_EQ(got.size(), 30u);
      for (std::size_t i = 0; i < got.size(); ++i) {
        // The solver iterates to a tolerance, so its answer only approaches the closed form.
        EXPECT_NEAR(got[i], want[i], 1e-4) << "trial " << trial << " variable " << i;
      }
    }
  }
}

TEST_F(Solvers, QpOfOneStepByHand) {
  MPCConfig config;
  config.horizon = 1;
  tracker_.Initialize(config);
  std::vector<RobotState> reference = Standing(1, 0, 0, 0);
  // Small enough to keep the optimum inside the bounds: an x error of 0.005 would ask for 1.1 and
  // be clamped to 1.0.
  reference[1] = StateOf(0.004, 0.002, 0.001);
  const RobotState origin;

  const Tracker::QPProblem qp = tracker_.BuildQPProblem(origin, reference);
  // Stage term 2 B'Qe with B = dt I, plus the terminal term dt 2 S e on the only input.
  const std::vector<double> q = {-0.176, -0.088, -0.02};
  ASSERT_EQ(qp.q.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(qp.q[i], q[i], 1e-12) << i;
  // Twice the input weights alone, 2 · 0.1 for vx. The tracking weights enter through q and leave
  // P diagonal.
  EXPECT_EQ(qp.p_diagonal, (std::vector<double>{0.2, 0.2, 0.1}));
  EXPECT_EQ(qp.lower, (std::vector<double>{-1.0, -1.0, -0.5}));
  EXPECT_EQ(qp.upper, (std::vector<double>{1.0, 1.0, 0.5}));

  const std::vector<ControlInput> u = tracker_.SolveQP(origin, reference);
  ASSERT_EQ(u.size(), 1u);
  // -q/p again: 0.176 / 0.2, 0.088 / 0.2 and 0.02 / 0.1.
  EXPECT_NEAR(u[0].vx, 0.88, 1e-5);
  EXPECT_NEAR(u[0].vy, 0.44, 1e-5);
  EXPECT_NEAR(u[0].vyaw, 0.2, 1e-5);
}

TEST_F(Solvers, QpLinearisesAboutZeroBeyondThePreviousSequence) {
  MPCConfig short_horizon;
  short_horizon.horizon = 2;
  tracker_.Initialize(short_horizon);
  tracker_.LoadTrajectoryFromPath({Point(1, 1, 0.5, 0)});
  const RobotState current = StateOf(0.2, 0.3, 0.1);
  tracker_.SetCurrentState(current);
  tracker_.SolveMPC(kStart);
  MPCConfig longer;
  longer.horizon = 5;
  // The two inputs solved under the short horizon must survive this second Initialize; were they
  // dropped, the comparison with the problem after the reset would find no difference.
  tracker_.Initialize(longer);
  const std::vector<RobotState> reference = Standing(5, 1, 1, 0.5);

  const Tracker::QPProblem qp = tracker_.BuildQPProblem(current, reference);
  ASSERT_EQ(qp.q.size(), 15u);
  // Inputs 2 and 3 follow the last previous input with zero: the same state, the same term.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(qp.q[6 + i], qp.q[9 + i]) << i;
  EXPECT_EQ(tracker_.SolveQP(current, reference).size(), 5u);

  // After a reset every step is linearised about zero: the base stays where it is.
  tracker_.Reset();
  const Tracker::QPProblem after_reset = tracker_.BuildQPProblem(current, reference);
  // Steps 0 and 3 see the same error because the state never moves. Step 4, at the end of the
  // horizon where the terminal term belongs, is left out.
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(after_reset.q[i], after_reset.q[9 + i]) << i;
  EXPECT_NE(after_reset.q[0], qp.q[0]);
  EXPECT_NE(after_reset.q[1], qp.q[1]);
}

// One case stops the solver before it converges, the other keeps it from starting: a weight of -1
// on vy puts a negative entry into P, which is then no longer convex. Both must end in one warning
// and the gradient-descent answer.
TEST_F(Solvers, QpFallsBackToGradientDescent) {
  const struct {
    const char* name;
    std::function<void(MPCConfig&)> change;
    std::string warning;
  } cases[] = {
      {"iteration_limit", [](MPCConfig& c) { c.qp_max_iter = 1; },
       "QP求解失败，状态: maximum iterations reached, 使用梯度下降法"},
      {"negative_input_weight", [](MPCConfig& c) { c.R_base(1, 1) = -1.0; },
       "QP求解器设置失败，错误码: 5, 使用梯度下降法"},
  };
  const RobotState current = StateOf(0.3, -0.2, 0.4);
  const std::vector<RobotState> reference = Standing(10, 0, 0, 0);
  for (const auto& c : cases) {
    MPCConfig config;
    c.change(config);
    tracker_.Initialize(config);
    // Starts after Initialize, so only lines of the solve are searched.
    test_support::LogCapture log;
    const std::vector<double> got = Flat(tracker_.SolveQP(current, reference));
    EXPECT_EQ(MessagesWith(log, "QP求解"), std::vector<std::string>{c.warning}) << c.name;
    // Exact equality: the fallback has to run the same descent from the same start as a direct
    // call.
    EXPECT_EQ(got, Flat(tracker_.SolveGD(current, reference))) << c.name;
  }
}

// A zero limit closes the box for vx to a single value, while the pose behind the reference and
// its forward velocity both pull the solvers towards driving forward.
TEST_F(Solvers, ZeroForwardBoundGivesZeroForwardSpeed) {
  MPCConfig config;
  config.vx_max = 0.0;
  const RobotState current = StateOf(-0.5, 0.2, 0.3);
  std::vector<RobotState> reference = Standing(10, 0, 0, 0);
  for (RobotState& state : reference) state.velocity = {0.4, 0.1, 0};
  for (SolverType solver : {SolverType::QP, SolverType::GD, SolverType::LBFGS}) {
    config.solver_type = solver;
    tracker_.Initialize(config);
    const std::vector<ControlInput> u =
        solver == SolverType::QP   ? tracker_.SolveQP(current, reference)
        : solver == SolverType::GD ? tracker_.SolveGD(current, reference)
                                   : tracker_.SolveLBFGS(current, reference);
    ASSERT_EQ(u.size(), 10u);
    // Compared exactly, since a small solver residue would still be a command to move.
    for (const ControlInput& input : u) EXPECT_EQ(input.vx, 0.0) << static_cast<int>(solver);
  }
}

// Each cost evaluation is counted by its debug line. A numerical gradient over 10 steps of 3
// inputs takes 30 costs, so an update takes 31. At the minimum the second cost shows no progress
// and ends the loop, 33 in all; otherwise the limit of fifty updates gives 1551.
TEST_F(Solvers, GradientDescentStopsAfterOneUpdateAtAMinimum) {
  tracker_.Initialize(MPCConfig());
  const std::vector<RobotState> reference = Standing(10, 1, 1, 0.5);
  const struct {
    RobotState current;
    std::size_t cost_evaluations;
  } cases[] = {
      // Two costs and one gradient (3N further costs), then the final cost.
      {StateOf(1, 1, 0.5), 1 + 30 + 1 + 1},
      // Fifty updates, then the final cost.
      {StateOf(0.8, 1.1, 0.5), 50 * 31 + 1},
  };
  // The counted lines are debug lines, which the fixture's warn level would drop.
  ScopedLogLevel debug(spdlog::level::debug);
  for (const auto& c : cases) {
    test_support::LogCapture log;
    tracker_.SolveGD(c.current, reference);
    EXPECT_EQ(MessagesWith(log, "自适应权重调整").size(), c.cost_evaluations);
    EXPECT_EQ(MessagesWith(log, "MPC梯度下降优化完成，最终代价: ").size(), 1u);
  }
}

TEST_F(Solvers, CostOfOneStepByHand) {
  MPCConfig config;
  config.horizon = 1;
  tracker_.Initialize(config);
  // The lag-aware model moves 0.9 of the command: from x = 0.1 to 0.01.
  const double cost =
      tracker_.CalculateCost({ControlInput{-1.0, 0, 0}}, StateOf(0.1, 0, 0), Standing(1, 0, 0, 0));
  // The stage term prices the state before the move, 70 · 0.1², the terminal term the state after
  // it, 150 · 0.01², and the input costs 0.1 · 1². The sum is 0.815.
  EXPECT_NEAR(cost, 70 * 0.01 + 150 * 0.0001 + 0.1 * 1.0, 1e-12);
}

TEST_F(Solvers, LinearisationIsTheModelsJacobian) {
  tracker_.Initialize(MPCConfig());
  const RobotState state = StateOf(0.4, -0.3, 0.7);
  const ControlInput input{0.6, -0.2, 0.3};
  const auto [a, b] = tracker_.LinearizeSystem(state, input);
  // Forward differences: column j of each matrix is the change of the next pose per unit of state
  // or input j. The step is a compromise, as a larger one adds curvature error and a smaller one
  // rounding error.
  const double h = 1e-7;
  // Keeps only x, y and yaw, the three states of the linear model.
  auto next = [&](const RobotState& s, const ControlInput& u) {
    const RobotState n = tracker_.RobotModel(s, u, 0.1);
    return Eigen::Vector3d(n.position.x(), n.position.y(), n.yaw);
  };
  const Eigen::Vector3d base = next(state, input);
  for (int j = 0; j < 3; ++j) {
    RobotState moved = state;
    (j == 0 ? moved.position.x() : j == 1 ? moved.position.y() : moved.yaw) += h;
    EXPECT_TRUE(((next(moved, input) - base) / h).isApprox(a.col(j), 1e-5)) << j;
    ControlInput pushed = input;
    (j == 0 ? pushed.vx : j == 1 ? pushed.vy : pushed.vyaw) += h;
    EXPECT_LT(((next(state, pushed) - base) / h - b.col(j)).norm(), 1e-6) << j;
  }
}

TEST_F(Solvers, LbfgsReportsEveryTenthIteration) {
  tracker_.Initialize(MPCConfig());
  ScopedLogLevel info(spdlog::level::info);
  test_support::LogCapture log;
  const std::vector<ControlInput> u =
      tracker_.SolveLBFGS(StateOf(0.6, -0.4, 1.0), Standing(10, 0, 0, 0));
  EXPECT_EQ(u.size(), 10u);
  const std::vector<std::string> progress = MessagesWith(log, "LBFGS迭代: ");
  ASSERT_FALSE(progress.empty()) << testing::PrintToString(Messages(log));
  for (std::size_t i = 0; i < progress.size(); ++i) {
    // Entry 0 must report iteration 10, entry 1 iteration 20. Searching backwards from position 0
    // can match only at the start of the line.
    EXPECT_EQ(progress[i].rfind("LBFGS迭代: " + std::to_string(10 * (i + 1)) + ", ", 0), 0u)
        << progress[i];
  }
  EXPECT_EQ(MessagesWith(log, "MPC LBFGS求解完成，返回码: ").size(), 1u);
}

// A NaN position makes the cost NaN, which no line search can improve. The caller must still get a
// full horizon of inputs, all zero rather than NaN.
TEST_F(Solvers, LbfgsErrorGivesZeroInputs) {
  tracker_.Initialize(MPCConfig());
  test_support::LogCapture log;
  const std::vector<ControlInput> u =
      tracker_.SolveLBFGS(StateOf(NAN, 0, 0), Standing(10, 0, 0, 0));
  ASSERT_EQ(u.size(), 10u);
  for (const ControlInput& input : u) {
    EXPECT_EQ(input.vx, 0.0);
    EXPECT_EQ(input.vy, 0.0);
    EXPECT_EQ(input.vyaw, 0.0);
  }
  EXPECT_EQ(MessagesWith(log, "MPC LBFGS求解失败，返回零控制").size(), 1u);
}

TEST_F(Solvers, StatisticsCountTheStepsAndTimeTheSolver) {
  // The minimum starts at a high placeholder so that the first shorter solve replaces it.
  EXPECT_EQ(tracker_.GetQPPerformanceStats().min_solve_time_ms, 1000.0);
  tracker_.Initialize(MPCConfig());
  tracker_.LoadTrajectoryFromPath(QuarterCircle());
  std::vector<double> times;
  {
    ScopedLogLevel debug(spdlog::level::debug);
    test_support::LogCapture log;
    for (int step = 0; step < 4; ++step) tracker_.SolveMPC(kStart + 0.1 * step);
    for (const std::string& line : MessagesWith(log, "MPC求解完成，耗时: ")) {
      // Both the search and the length count bytes, so the cut falls right after the multi-byte
      // label; stod then stops at the first character that is not part of the number.
      times.push_back(std::stod(line.substr(line.find("耗时: ") + std::string("耗时: ").size())));
    }
  }
  ASSERT_EQ(times.size(), 4u);
  const Tracker::QPPerformanceStats stats = tracker_.GetQPPerformanceStats();
  EXPECT_EQ(stats.total_solves, 4);
  EXPECT_EQ(stats.successful_solves, 4);
  EXPECT_EQ(stats.failed_solves, 0);
  const double mean = (times[0] + times[1] + times[2] + times[3]) / 4;
  // The log may print fewer digits than the statistics hold, hence the tolerance.
  EXPECT_NEAR(stats.avg_solve_time_ms, mean, 1e-3);
  EXPECT_NEAR(stats.max_solve_time_ms, *std::max_element(times.begin(), times.end()), 1e-3);
  EXPECT_NEAR(stats.min_solve_time_ms, *std::min_element(times.begin(), times.end()), 1e-3);

  tracker_.Reset();
  const Tracker::QPPerformanceStats reset = tracker_.GetQPPerformanceStats();
  EXPECT_EQ(reset.total_solves, 0);
  EXPECT_EQ(reset.min_solve_time_ms, 1000.0);
  EXPECT_EQ(reset.avg_solve_time_ms, 0.0);
}

}  // namespace
}  // namespace chassis_test
