/*
 * Drives the tracker through whole control steps and compares reference, delay estimate, weights,
 * commands, logs and statistics with worked-out values. The fixture configures a tracker, loads a
 * path, places the base and takes a first step, which fixes the moment path time is counted from.
 * Later calls pass absolute times built on kStart, so an elapsed time is the difference from that
 * first step. Delay estimation and state prediction also depend on the commands recorded by
 * earlier steps, so the number and spacing of SolveMPC calls are part of what a test sets up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tracker_fixture.h"

namespace chassis_test {
namespace {

MPCConfig WithCompensation(bool on) {
  MPCConfig config;
  config.enable_delay_compensation = on;
  return config;
}

// A tracker on a 2 m straight path of 10 s along `heading`, the base at its start.
class ControlStep : public testing::Test {
 protected:
  // The step comes last because it needs both configuration and path and starts the tracking
  // clock. The base stands on the first path point, so the path begins at its position.
  void Start(const MPCConfig& config, double heading = 0.0, double start = kStart) {
    tracker_.Initialize(config);
    path_ = StraightPath(heading, 2.0, 10.0);
    tracker_.LoadTrajectoryFromPath(path_);
    tracker_.SetCurrentState(StateAt(path_.front()));
    tracker_.SolveMPC(start);
  }

  // Declared before tracker_, so it is constructed first and destroyed last, covering the
  // tracker's whole lifetime.
  ScopedLogLevel quiet_{spdlog::level::warn};
  Tracker tracker_;
  std::vector<TrajectoryPoint> path_;
};

TEST_F(ControlStep, WithoutCompensationUsesThePlainPathAndKeepsNoHistory) {
  Start(WithCompensation(false));
  const double t = kStart + 3.0;
  const std::vector<RobotState> reference = tracker_.GetReferenceTrajectoryWithCompensation(t);
  const std::vector<RobotState> plain = tracker_.GetReferenceTrajectory(t);
  ASSERT_EQ(reference.size(), plain.size());
  for (std::size_t k = 0; k < plain.size(); ++k) {
    EXPECT_EQ(reference[k].position, plain[k].position);
    // Without compensation the samples carry poses only; velocity and yaw rate stay zero although
    // the path moves at 0.2 m/s.
    EXPECT_EQ(reference[k].velocity, Eigen::Vector3d::Zero());
    EXPECT_EQ(reference[k].yaw_rate, 0.0);
  }
  // 2 m in 10 s is 0.2 m/s, so 3 s into the path the base is due at 0.6 m, with no shift ahead.
  EXPECT_NEAR(reference[0].position.x(), 0.6, 1e-9);
  EXPECT_EQ(tracker_.EstimateTotalDelay(), 0.0);
  // With compensation off the enhanced model must reduce to the plain one, hence exact equality
  // instead of a tolerance.
  const RobotState moved = tracker_.EnhancedRobotModel(StateAt(path_[5]), {1.0, 0.5, 0.2}, 0.1);
  const RobotState plain_move = tracker_.RobotModel(StateAt(path_[5]), {1.0, 0.5, 0.2}, 0.1);
  EXPECT_EQ(moved.position, plain_move.position);
  EXPECT_EQ(moved.yaw, plain_move.yaw);

  // Six steps 0.1 s apart would be enough to move the estimate if they were recorded. Carried-over
  // history would therefore show below as 0.145 instead of 0.15.
  for (int step = 1; step <= 6; ++step) tracker_.SolveMPC(kStart + 0.1 * step);
  // Switched on, the estimate starts from 0.15 s and one step finds no history to use.
  tracker_.Initialize(WithCompensation(true));
  EXPECT_EQ(tracker_.EstimateTotalDelay(), 0.15);
  tracker_.SolveMPC(kStart + 0.7);
  EXPECT_EQ(tracker_.EstimateTotalDelay(), 0.15);
}

TEST_F(ControlStep, WithCompensationSamplesAheadByDelayAndLookahead) {
  Start(WithCompensation(true));
  const double t = kStart + 3.0;
  const std::vector<RobotState> reference = tracker_.GetReferenceTrajectoryWithCompensation(t);
  ASSERT_EQ(reference.size(), 11u);
  for (int k = 0; k <= 10; ++k) {
    // The shift of 0.35 s is the initial delay estimate of 0.15 s plus 0.2 s of lookahead. It
    // applies to every sample alike, so the samples stay 0.1 s apart.
    const RobotState due = tracker_.GetPoseAtTime(t + 0.1 * k + 0.35);
    EXPECT_EQ(reference[k].position, due.position) << k;
  }
  // Path time 3.35 s at 0.2 m/s gives 0.67 m, against 0.6 m for the unshifted path.
  EXPECT_NEAR(reference[0].position.x(), 0.67, 1e-9);
  EXPECT_NEAR(reference[0].velocity.x(), 0.2, 1e-9);
  EXPECT_NEAR(reference[0].velocity.y(), 0.0, 1e-12);
  // The last sample has no successor within the horizon, and its velocity is expected to be zero
  // even though the path is still moving at that time.
  EXPECT_EQ(reference[10].velocity, Eigen::Vector3d::Zero());
}

struct DelayCase {
  const char* name;
  double gap;                     // seconds between steps
  std::vector<double> estimates;  // after each step, the first included
};

// The estimate first moves on the sixth step, then blends one tenth of the spacing with nine
// tenths of its old value: 0.1 * 0.1 + 0.9 * 0.15 = 0.145, then 0.1405, then 0.13645. Steps 0.6 s
// apart leave it at 0.15, where the same blend would have given 0.195.
TEST_F(ControlStep, DelayEstimateFollowsTheStepSpacing) {
  const DelayCase cases[] = {
      {"every_0.1_s", 0.1, {0.15, 0.15, 0.15, 0.15, 0.15, 0.145, 0.1405, 0.13645}},
      {"every_0.6_s", 0.6, {0.15, 0.15, 0.15, 0.15, 0.15, 0.15, 0.15, 0.15}},
  };
  for (const DelayCase& c : cases) {
    // Each case needs a tracker of its own, since the estimate builds on the steps before it.
    Tracker tracker;
    tracker.Initialize(MPCConfig());
    tracker.LoadTrajectoryFromPath(StraightPath(0, 2, 10));
    for (std::size_t i = 0; i < c.estimates.size(); ++i) {
      tracker.SolveMPC(kStart + c.gap * i);
      EXPECT_NEAR(tracker.EstimateTotalDelay(), c.estimates[i], 1e-9) << c.name << " step " << i;
    }
  }
}

TEST_F(ControlStep, HistoryKeepsTenSecondsExactly) {
  // Steps 0.125 s apart (exact in binary), then one 10 s after the first, or just beyond.
  const struct {
    double last;
    double estimate;
  } cases[] = {{1034.0, 0.1 * 0.125 + 0.9 * 0.15}, {1034.0625, 0.15}};
  for (const auto& c : cases) {
    Tracker tracker;
    tracker.Initialize(MPCConfig());
    tracker.LoadTrajectoryFromPath(StraightPath(0, 2, 10));
    for (double t : {1024.0, 1024.125, 1024.25, 1024.375, 1024.5}) tracker.SolveMPC(t);
    tracker.SolveMPC(c.last);
    EXPECT_DOUBLE_EQ(tracker.EstimateTotalDelay(), c.estimate) << c.last;
  }
}

struct CompletionCase {
  const char* name;
  Eigen::Vector3d offset;  // of the base from the last point
  double yaw;
  std::vector<std::pair<double, bool>> steps;  // elapsed time, complete after it
};

// Completion needs both conditions at once. The last stamp itself counts, so 1.0 s completes and
// 0.99 s does not. The offset (0.006, -0.006) is about 0.0085 m long and passes, while its 0.5 m
// of height and the yaw of 2.0 are ignored. At 0.02 m no amount of waiting completes the path.
TEST(Completion, NeedsTheLastStampAndOneCentimetreInThePlane) {
  const CompletionCase cases[] = {
      {"on_the_point", {0, 0, 0}, 0.0, {{0.0, false}, {0.5, false}, {0.99, false}, {1.0, true}}},
      {"near_whatever_the_yaw", {0.006, -0.006, 0.5}, 2.0, {{0.5, false}, {1.2, true}}},
      {"too_far", {0.02, 0, 0}, 0.0, {{1.0, false}, {3.0, false}}},
  };
  ScopedLogLevel quiet(spdlog::level::warn);
  for (const CompletionCase& c : cases) {
    Tracker tracker;
    tracker.Initialize(MPCConfig());
    tracker.LoadTrajectoryFromPath({Point(0, 0, 0, 0), Point(1, 0, 0, 1)});
    RobotState state;
    state.position = Eigen::Vector3d(1, 0, 0) + c.offset;
    state.yaw = c.yaw;
    tracker.SetCurrentState(state);
    // Starts the clock, so that the elapsed times in the table count from kStart.
    tracker.SolveMPC(kStart);
    for (const auto& [elapsed, complete] : c.steps) {
      tracker.SolveMPC(kStart + elapsed);
      EXPECT_EQ(tracker.IsTrajectoryTrackingComplete(), complete) << c.name << " at " << elapsed;
    }
  }
}

// A single point stamped 0 at the origin, where the default state stands, is complete from the
// first step. The two further steps must not log it again, and loading the same path must withdraw
// the completion.
TEST(Completion, LoggedOnceAndClearedByALoad) {
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  tracker.LoadTrajectoryFromPath({Point(0, 0, 0, 0)});
  test_support::LogCapture log;
  for (double elapsed : {0.0, 0.1, 0.2}) tracker.SolveMPC(kStart + elapsed);
  EXPECT_TRUE(tracker.IsTrajectoryTrackingComplete());
  EXPECT_EQ(MessagesWith(log, "MPC轨迹跟踪完成").size(), 1u);
  tracker.LoadTrajectoryFromPath({Point(0, 0, 0, 0)});
  EXPECT_FALSE(tracker.IsTrajectoryTrackingComplete());
}

struct WeightCase {
  double position_error;
  double yaw_error;
  double position_scale;
  double yaw_scale;
  double input_scale;
};

// The position scale is 1 + 3 * error, at most 5. The yaw scale is 1 + 1.5 * |error| / pi, so the
// sign does not matter. The input scale is 1 / (1 + position error + 0.5 * |yaw error| / pi), at
// least 0.1. For 0.2 m and pi / 2 this gives 1.6, 1.75 and 1 / (1 + 0.2 + 0.25).
TEST(AdaptiveWeights, ScaleWithTheErrorsWithinTheirLimits) {
  const WeightCase cases[] = {
      {0.0, 0.0, 1.0, 1.0, 1.0},           {0.5, 0.0, 2.5, 1.0, 1 / 1.5},
      {0.0, -kPi, 1.0, 2.5, 1 / 1.5},      {100.0, 0.0, 5.0, 1.0, 0.1},  // both clipped
      {0.2, kPi / 2, 1.6, 1.75, 1 / 1.45},
  };
  const MPCConfig base;
  Tracker tracker;
  tracker.Initialize(base);
  for (const WeightCase& c : cases) {
    const auto [q, r, s] = tracker.AdaptiveWeights(c.position_error, c.yaw_error);
    // The x and y weights share one scale and yaw has its own; the diagonal product scales the
    // columns of Q and S in that order.
    const Eigen::Vector3d position_yaw(c.position_scale, c.position_scale, c.yaw_scale);
    EXPECT_TRUE(q.isApprox(base.Q_base * position_yaw.asDiagonal())) << c.position_error;
    EXPECT_TRUE(s.isApprox(base.S_base * position_yaw.asDiagonal())) << c.position_error;
    EXPECT_TRUE(r.isApprox(base.R_base * c.input_scale)) << c.position_error;
  }
}

// The reference velocity is in world axes and the command in base axes, so it has to be rotated by
// the heading. Whatever the heading, the push is then the gain 0.7 times 0.2 m/s, all of it in vx.
TEST_F(ControlStep, FeedforwardPushesAlongTheBaseHeading) {
  for (double heading : {0.0, kPi / 2, kPi, -3 * kPi / 4}) {
    Start(MPCConfig(), heading);
    const std::vector<RobotState> reference =
        tracker_.GetReferenceTrajectoryWithCompensation(kStart + 4.0);
    const std::vector<ControlInput> out =
        tracker_.AddFeedforwardCompensation(std::vector<ControlInput>(10), reference);
    ASSERT_EQ(out.size(), 10u);
    for (const ControlInput& u : out) {
      EXPECT_NEAR(u.vx, 0.7 * 0.2, 1e-9) << heading;
      EXPECT_NEAR(u.vy, 0.0, 1e-9) << heading;
      EXPECT_NEAR(u.vyaw, 0.0, 1e-9) << heading;
    }
  }
}

TEST_F(ControlStep, FeedforwardOffWithoutGainOrReferenceAddsNothing) {
  MPCConfig off;
  off.enable_feedforward = false;
  MPCConfig no_gain;
  // A gain this small counts as none. Adding even 1e-7 * 0.2 to vx would break the exact
  // comparison with 0.3 below.
  no_gain.feedforward_gain = 1e-7;
  for (const MPCConfig& config : {off, no_gain}) {
    Start(config);
    const std::vector<ControlInput> in(10, ControlInput{0.3, -0.2, 0.1});
    const std::vector<ControlInput> out = tracker_.AddFeedforwardCompensation(
        in, tracker_.GetReferenceTrajectoryWithCompensation(kStart + 4.0));
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[3].vx, 0.3);
    EXPECT_EQ(out[3].vy, -0.2);
  }
  // Feedforward is on again here, so the empty reference alone is what leaves the commands
  // unchanged.
  Start(MPCConfig());
  const std::vector<ControlInput> in(10, ControlInput{0.3, -0.2, 0.1});
  EXPECT_EQ(tracker_.AddFeedforwardCompensation(in, {})[9].vx, 0.3);
}

TEST(ClampInput, LimitsEachComponentToItsBound) {
  Tracker tracker;
  MPCConfig config;
  // Gives vy a limit different from the 1.0 of vx and the 0.5 of vyaw, so mixed-up bounds would
  // show in the second case.
  config.vy_max = 0.4;
  tracker.Initialize(config);
  const struct {
    ControlInput in, out;
  } cases[] = {{{1.4, 0, 0}, {1.0, 0, 0}},
               {{-3, 0.5, -0.6}, {-1.0, 0.4, -0.5}},
               {{0.2, -0.3, 0.4}, {0.2, -0.3, 0.4}}};
  for (const auto& c : cases) {
    const ControlInput got = tracker.ClampInput(c.in);
    EXPECT_EQ(got.vx, c.out.vx);
    EXPECT_EQ(got.vy, c.out.vy);
    EXPECT_EQ(got.vyaw, c.out.vyaw);
  }
}

TEST(StepLog, FirstStepStartsTrackingAndReportsTheReferenceError) {
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  tracker.LoadTrajectoryFromPath(StraightPath(0, 2, 10));
  test_support::LogCapture log;
  tracker.SolveMPC(kStart);
  const std::vector<std::string> messages = Messages(log);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "开始MPC轨迹跟踪");
  // The text has to match to the character, including the run of 23 spaces. The error is 0.070 m
  // although the base stands on the path start, because the reference is taken 0.35 s ahead at 0.2
  // m/s.
  EXPECT_EQ(messages[1],
            "MPC求解 -- 当前时间: 1000.000s, 轨迹开始时间: 1000.000s, 已运行时间: "
            "0.000s," +
                std::string(23, ' ') + "参考轨迹误差 - 位置误差=0.070m, 偏航角误差=0.000rad");
}

TEST(TrackingError, MeasuredAgainstTheShiftedReferenceAcrossPi) {
  ScopedLogLevel quiet(spdlog::level::warn);
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  // Both points share one pose, so the shift ahead in time does not change the expected error.
  tracker.LoadTrajectoryFromPath({Point(0, 0, -3.1, 0), Point(0, 0, -3.1, 10)});
  RobotState state;
  state.position = {0.3, 0.4, 0};
  state.yaw = 3.1;
  tracker.SetCurrentState(state);
  tracker.SolveMPC(kStart);
  const auto [position_error, yaw_error] = tracker.GetTrackingError();
  EXPECT_NEAR(position_error, 0.5, 1e-12);
  // The error is signed, state minus reference: 3.1 + 3.1 = 6.2 wraps to about -0.083, not a
  // nearly full turn.
  EXPECT_NEAR(yaw_error, 6.2 - 2 * kPi, 1e-12);
}

TEST(StepFailure, RefusesWithoutConfigurationOrPath) {
  Tracker tracker;
  // Loading is allowed before Initialize, so the refused step below is due to the missing
  // configuration and not to an empty path.
  tracker.LoadTrajectoryFromPath(StraightPath(0, 2, 10));
  test_support::LogCapture log;
  const ControlInput u = tracker.SolveMPC(kStart);
  EXPECT_EQ(u.vx, 0.0);
  EXPECT_EQ(MessagesWith(log, "MPC控制器未初始化或轨迹数据为空").size(), 1u);
  tracker.Initialize(MPCConfig());
  // Tracking has not started: the reference is still all zero.
  EXPECT_EQ(tracker.GetCurrentReferenceTrajectory(kStart)[0].position, Eigen::Vector3d::Zero());

  Tracker no_path;
  no_path.Initialize(MPCConfig());
  no_path.SolveMPC(kStart);
  // The capture also holds the message from the first tracker, hence two.
  EXPECT_EQ(MessagesWith(log, "MPC控制器未初始化或轨迹数据为空").size(), 2u);
}

TEST(StepFailure, EmptySolverResultKeepsTheLastStep) {
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  tracker.LoadTrajectoryFromPath(StraightPath(0, 2, 10));
  RobotState state;
  // Off the path, so the stored error is not zero and a reset or a recomputation by the failed
  // step would be noticed.
  state.position = {0.1, 0.2, 0};
  tracker.SetCurrentState(state);
  tracker.SolveMPC(kStart);
  const auto error_before = tracker.GetTrackingError();
  MPCConfig no_steps;
  // A horizon of zero leaves the solver nothing to return, which forces the failure branch without
  // touching the path.
  no_steps.horizon = 0;
  tracker.Initialize(no_steps);
  test_support::LogCapture log;
  const ControlInput u = tracker.SolveMPC(kStart + 0.1);
  EXPECT_EQ(u.vx, 0.0);
  EXPECT_EQ(u.vy, 0.0);
  EXPECT_EQ(MessagesWith(log, "MPC优化失败，返回零控制").size(), 1u);
  EXPECT_EQ(tracker.GetTrackingError(), error_before);
  const Tracker::QPPerformanceStats stats = tracker.GetQPPerformanceStats();
  // The successful solve made before the second Initialize is not included, so the counts start
  // over with each configuration.
  EXPECT_EQ(stats.total_solves, 1);
  EXPECT_EQ(stats.failed_solves, 1);
  EXPECT_EQ(stats.successful_solves, 0);
}

TEST(StepFailure, NonFiniteStateGivesTheZeroCommand) {
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  tracker.LoadTrajectoryFromPath(StraightPath(0, 2, 10));
  RobotState state;
  state.position = {NAN, 0, 0};
  tracker.SetCurrentState(state);
  test_support::LogCapture log;
  const ControlInput u = tracker.SolveMPC(kStart);
  EXPECT_EQ(u.vx, 0.0);
  EXPECT_EQ(u.vy, 0.0);
  EXPECT_EQ(u.vyaw, 0.0);
  EXPECT_EQ(MessagesWith(log, "非有限值").size(), 1u);
  // The state is rejected before the solver is called, so the step does not count as a solve, not
  // even as a failed one.
  EXPECT_EQ(tracker.GetQPPerformanceStats().total_solves, 0);
}

TEST(PredictFutureState, ReplaysTheHistoryNewestFirstThenTheNewestCommand) {
  ScopedLogLevel quiet(spdlog::level::warn);
  Tracker tracker;
  tracker.Initialize(MPCConfig());
  tracker.LoadTrajectoryFromPath(QuarterCircle());
  const RobotState here;
  tracker.SetCurrentState(here);
  // Before any step there are no commands to replay, so the prediction is the present state.
  EXPECT_EQ(tracker.PredictFutureState(kStart, 0.25).position, here.position);
  const ControlInput first = tracker.SolveMPC(kStart);
  const ControlInput second = tracker.SolveMPC(kStart + 0.1);
  // Guards the comparison below: with zero commands every replay order would end at the same
  // place.
  ASSERT_GT(first.vx, 0.0);

  // The horizon of 0.25 s splits into 0.1 s for each of the two recorded commands, newest first,
  // and a remaining 0.05 s for which the newest is applied again.
  RobotState want = tracker.EnhancedRobotModel(here, second, 0.1);
  want = tracker.EnhancedRobotModel(want, first, 0.1);
  want = tracker.EnhancedRobotModel(want, second, 0.05);
  const RobotState got = tracker.PredictFutureState(kStart, 0.25);
  EXPECT_LT((got.position - want.position).norm(), 1e-9);
  EXPECT_NEAR(got.yaw, want.yaw, 1e-9);

  // With compensation off the delay is not predicted away and the present position comes back
  // unchanged.
  tracker.Initialize(WithCompensation(false));
  EXPECT_EQ(tracker.PredictFutureState(kStart, 0.25).position, here.position);
}

}  // namespace
}  // namespace chassis_test
