/*
 * Sends goals to a running driver node as a client would, and checks the result the client gets,
 * the log, the velocity messages and the state left in the node. The table tests for the outcome
 * and for the cycle pacing call their functions directly and need no node. Otherwise Start comes
 * first, then any change to limits, tracker or thread starter, then the simulated base where a
 * part needs transforms, and last the goal through Send or Run. Thread starters are swapped to
 * hold or refuse threads, which fixes the order of events that would otherwise be a race. Log
 * counts cover all the goals a test has sent since its start or its last Clear.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <Eigen/Core>

#include "geometry_msgs/msg/twist.hpp"
#include "joint_and_chassis_fixtures.h"
#include "support/simulated_base.h"
#include "vardek_machine/ros_centre/chassis_pacing.h"
#include "vardek_machine/ros_centre/joint_and_chassis_outcome.h"

namespace node_test {
namespace {

using geometry_msgs::msg::Twist;
using orvis::arm_control::ros_centre::ChassisCycleRemaining;
using orvis::arm_control::ros_centre::DecideJointAndChassisOutcome;
using orvis::arm_control::ros_centre::JointAndChassisOutcome;
using orvis::arm_control::ros_centre::JointAndChassisRun;
using rclcpp_action::ResultCode;
using test_support::FakeMachine;
using test_support::SimulatedBase;

// Both texts are compared in full with the node's error_string, so they must match it letter for
// letter.
constexpr char kSucceeded[] = "Joint and chassis trajectory control succeeded";
// Goals that were stopped without a client's cancel carry this text too, with ABORTED instead of
// CANCELED, so the result code has to be checked beside it.
constexpr char kCanceled[] = "cancle succeess";

// A path the base at the origin has tracked as soon as its time has passed.
JointAndChassisGoal StandStillGoal() {
  JointAndChassisGoal goal;
  // The two poses are what the log line "Successfully loaded 2 trajectory points" counts. Callers
  // alter their own copy of the goal, for instance by clearing the poses or spoiling the second
  // one.
  goal.chassis_path = ChassisPath({{0, 0, 0.0}, {0, 0, 0.2}});
  goal.end_effector_trajectory = EndEffectorPath({{0.5, 0, 0.3, 0.0}, {0.6, 0, 0.3, 0.2}});
  goal.joint_trajectory =
      JointPath({{{0, 0, 0, 0, 0, 0}, 0.0}, {{0.2, 0.2, 0.2, 0.2, 0.2, 0.2}, 0.2}});
  return goal;
}

// A path far longer than any test waits for; `travel` metres ahead.
JointAndChassisGoal LongGoal(double travel = 20.0) {
  JointAndChassisGoal goal;
  // The 60 s exceed the 30 s that WaitEnd allows by default, so a goal that ends in time was ended
  // by something other than its path. With `travel` 0 the base is asked to hold its place for that
  // long.
  goal.chassis_path = ChassisPath({{0, 0, 0.0}, {travel, 0, 60.0}});
  goal.end_effector_trajectory = EndEffectorPath({{0.5, 0, 0.3, 0.0}, {0.5, 0, 0.3, 60.0}});
  goal.joint_trajectory = JointPath({{{0, 0, 0, 0, 0, 0}, 0.0}});
  return goal;
}

// Both switches are written out, true or false, so no test depends on the node's defaults.
std::vector<std::string> Parameters(bool arm, bool car) {
  return {"-p", std::string("mpc_arm_control:=") + (arm ? "true" : "false"), "-p",
          std::string("mpc_car_control:=") + (car ? "true" : "false")};
}

// Several rows set more than one condition at once, since the order of precedence is what is
// tested: canceling, node stopping, not started, timeout, arm failed, then stopped. "timeout
// before failures", for example, has both a timeout and arm state -2 and must end with "timeout".
TEST(JointAndChassisOutcome, FirstRowThatAppliesDecides) {
  using End = JointAndChassisOutcome::End;
  struct Case {
    std::string name;
    // Filled by position. Rows with six values leave the last three flags at their defaults, and
    // swapping two neighbouring bool members of the struct would change the rows' meaning without
    // a compile error. The arm state counts only when the arm ran: -2 with "arm ran" false still
    // succeeds.
    JointAndChassisRun run;
    End end;
    int32_t code;
    std::string text;
  };
  // canceling, timed out, arm ran, arm state, chassis ran, chassis tracked, node stopping,
  // not started, stopped before start
  const std::vector<Case> cases = {
      {"nothing ran", {false, false, false, 2, false, false}, End::kSucceeded, 0, kSucceeded},
      {"both completed", {false, false, true, 0, true, true}, End::kSucceeded, 0, kSucceeded},
      {"canceling wins", {true, true, true, -2, true, false}, End::kCanceled, -1, kCanceled},
      {"timeout before failures",
       {false, true, true, -2, true, false},
       End::kAborted,
       -1,
       "timeout"},
      {"arm failed",
       {false, false, true, -2, true, true},
       End::kAborted,
       -2,
       "trajectory to inner struct failed"},
      {"arm stopped", {false, false, true, -1, false, false}, End::kAborted, -1, kCanceled},
      {"chassis stopped", {false, false, true, 0, true, false}, End::kAborted, -1, kCanceled},
      {"an arm state of no part that ran",
       {false, false, false, -2, true, true},
       End::kSucceeded,
       0,
       kSucceeded},
      {"canceling before the node's stop",
       {true, false, true, 0, false, false, true, false, false},
       End::kCanceled,
       -1,
       kCanceled},
      {"node stopping before a timeout",
       {false, true, true, 2, false, false, true, true, true},
       End::kAborted,
       -1,
       "node stopping"},
      {"a part not started",
       {false, true, true, 0, false, false, false, true, true},
       End::kAborted,
       -1,
       "goal not started"},
      {"stopped before start, nothing ran",
       {false, false, false, 2, false, false, false, false, true},
       End::kAborted,
       -1,
       kCanceled},
  };
  for (const Case& c : cases) {
    const JointAndChassisOutcome outcome = DecideJointAndChassisOutcome(c.run);
    EXPECT_EQ(outcome.end, c.end) << c.name;
    EXPECT_EQ(outcome.error_code, c.code) << c.name;
    EXPECT_EQ(outcome.error_string, c.text) << c.name;
  }
}

// The result is the period minus the elapsed time, in microseconds, and may be negative: 0.05 s is
// 50000, less 60000 elapsed gives -10000. A remainder of exactly 0 already logs an overrun. A
// period too long for 32 bits is capped at 2147483647, so 1e9 s with 10 elapsed leaves 2147483637.
TEST(ChassisPacing, LogsThePeriodAndAnOverrunWithoutCatchingUp) {
  struct Case {
    double dt;
    int64_t elapsed_us;
    int64_t remaining_us;
    std::string period_line;
    std::string overrun_line;  // empty: none
  };
  const std::vector<Case> cases = {
      {0.05, 60000, -10000, "控制周期目标时间: 50000 μs (计算耗时时间 60000 μs)",
       "控制周期超时: 10000 μs (超出 60000 μs)"},
      {0.05, 50000, 0, "控制周期目标时间: 50000 μs (计算耗时时间 50000 μs)",
       "控制周期超时: 0 μs (超出 50000 μs)"},
      {0.1, 1234, 98766, "控制周期目标时间: 100000 μs (计算耗时时间 1234 μs)", ""},
      {1e9, 10, std::numeric_limits<int32_t>::max() - 10,
       "控制周期目标时间: 2147483647 μs (计算耗时时间 10 μs)", ""},
  };
  for (const Case& c : cases) {
    // A new capture for each row lets the whole message list be compared, so an unexpected extra
    // line fails the row as well.
    test_support::LogCapture log;
    EXPECT_EQ(ChassisCycleRemaining(c.dt, c.elapsed_us), c.remaining_us) << c.period_line;
    std::vector<std::string> expected = {c.period_line};
    if (!c.overrun_line.empty()) expected.push_back(c.overrun_line);
    EXPECT_EQ(Messages(log), expected);
  }
}

using JointAndChassis = JointAndChassisTest;

// The pair is (arm, car), the same order as the arguments of Parameters.
class JointAndChassisParameters : public JointAndChassisTest,
                                  public ::testing::WithParamInterface<std::pair<bool, bool>> {};

TEST_P(JointAndChassisParameters, ChooseTheThreadsAndTheGoalEnds) {
  const auto [arm, car] = GetParam();
  Start(Parameters(arm, car));
  SimulatedBase base;
  // Without this wait the first lookup could fail, and a failed transform lookup aborts the goal
  // instead of letting it succeed.
  ASSERT_TRUE(BaseInView());
  const GoalEnd end = Run(StandStillGoal());
  EXPECT_EQ(end.code, ResultCode::SUCCEEDED);
  EXPECT_EQ(end.error_code, 0);
  EXPECT_EQ(end.error_string, kSucceeded);
  // The path is loaded into the tracker in all four combinations, even when the chassis part is
  // off.
  EXPECT_EQ(CountLines(log_, "Successfully loaded 2 trajectory points to MPC tracker"), 1);
  EXPECT_EQ(CountLines(log_, "Into ExecuteChassisTrajectoryArm6Dof"), arm ? 1 : 0);
  EXPECT_EQ(CountLines(log_, "ExecuteChassisTrajectoryArm6Dof completed"), arm ? 1 : 0);
  EXPECT_EQ(CountLines(log_, "Chassis trajectory tracking completed"), car ? 1 : 0);
  EXPECT_EQ(CountLines(log_, std::string("arm_running is false cnt: ") + (arm ? "50" : "0")), 1);
  // The supervisor has joined both threads by the time the client has its result; a thread that
  // was not started is not joinable either.
  EXPECT_FALSE(chassis_node_->arm_thread_.joinable());
  EXPECT_FALSE(chassis_node_->chassis_thread_.joinable());
  if (car) {
    // Twists travel over a topic and can arrive after the result, hence the wait. Only the last
    // one must be zero, as the tracking may have sent others before the stop.
    ASSERT_TRUE(twists_->WaitForCount(2, std::chrono::seconds(20)));
    EXPECT_TRUE(IsZero(twists_->Messages().back()));
  } else {
    EXPECT_EQ(twists_->Count(), 0u);
  }
}

// With both switches off no part runs, and the goal still succeeds.
INSTANTIATE_TEST_SUITE_P(ArmAndCar, JointAndChassisParameters,
                         ::testing::Values(std::pair(false, false), std::pair(true, false),
                                           std::pair(false, true), std::pair(true, true)));

TEST_F(JointAndChassis, TheGraphListsTheAction) {
  Start(Parameters(false, false));
  const auto services = node_->get_service_names_and_types();
  const auto topics = node_->get_topic_names_and_types();
  // ROS 2 serves an action as three services and two topics below this prefix, so a renamed action
  // or namespace shows up here.
  const std::string action = "/robot/follow_joint_and_chassis_trajectory/_action/";
  for (const char* service : {"send_goal", "get_result", "cancel_goal"}) {
    EXPECT_TRUE(services.count(action + service)) << service;
  }
  for (const char* topic : {"feedback", "status"}) {
    EXPECT_TRUE(topics.count(action + topic)) << topic;
  }
  EXPECT_EQ(CountLines(log_, "Joint and chassis trajectory action server initialized"), 1);
}

TEST_F(JointAndChassis, PathStampsBecomeTrackerTimesAndTheGoalsEndClearsThePath) {
  Start(Parameters(false, false));
  JointAndChassisGoal goal;
  goal.chassis_path = ChassisPath({{1.0, 2.0, 0.0}});
  // Overwrites the stamp made by ChassisPath: 3 s and 500000000 ns must reach the tracker as 3.5
  // s.
  goal.chassis_path.poses[0].header.stamp.sec = 3;
  goal.chassis_path.poses[0].header.stamp.nanosec = 500000000;
  EXPECT_EQ(Run(goal).code, ResultCode::SUCCEEDED);
  EXPECT_EQ(CountLines(log_, "第一个轨迹点 - 位置: [1, 2, 0], 时间戳: 3.5"), 1);
  // The tracker outlives the goal, so the path has to be taken out at the goal's end or a later
  // goal could find it there.
  EXPECT_TRUE(chassis_node_->mpc_tracker_->GetTrajectory().empty());
}

TEST_F(JointAndChassis, AnUnusablePathOrNoTrackerAbortsBeforeAnyThread) {
  Start(Parameters(true, true));
  JointAndChassisGoal goal = StandStillGoal();
  // One NaN in the second pose is enough to refuse the whole path; the valid first pose must not
  // stay behind in the tracker.
  goal.chassis_path.poses[1].pose.orientation.z = std::numeric_limits<double>::quiet_NaN();
  GoalEnd end = Run(goal);
  EXPECT_EQ(end.code, ResultCode::ABORTED);
  EXPECT_EQ(end.error_code, -1);
  EXPECT_EQ(end.error_string, "Failed to load chassis trajectory");
  EXPECT_EQ(CountLines(log_, "[ERROR] Failed to load chassis trajectory into MPC tracker"), 1);
  EXPECT_TRUE(chassis_node_->mpc_tracker_->GetTrajectory().empty());

  // Taken away only after the first goal has ended. The next goal is a valid one, so the missing
  // tracker is the only reason left for its abort.
  chassis_node_->mpc_tracker_.reset();
  end = Run(StandStillGoal());
  EXPECT_EQ(end.code, ResultCode::ABORTED);
  EXPECT_EQ(end.error_code, -1);
  EXPECT_EQ(end.error_string, "MPC tracker not initialized");
  // This is the common beginning of the start lines of both parts, and the count spans both goals:
  // neither started an arm or a chassis thread.
  EXPECT_EQ(CountLines(log_, "Into Execute"), 0);
}

TEST_F(JointAndChassis, AtTheSupervisionLimitTheThreadsAreStoppedAndJoined) {
  Start(Parameters(true, true));
  // Ten cycles of 20 ms give the goal about 0.2 s, against a path of 60 s.
  chassis_node_->joint_and_chassis_limits_.supervision_cycles = 10;
  SimulatedBase base;
  ASSERT_TRUE(BaseInView());
  const GoalEnd end = Run(LongGoal());
  EXPECT_EQ(end.code, ResultCode::ABORTED);
  EXPECT_EQ(end.error_code, -1);
  EXPECT_EQ(end.error_string, "timeout");
  EXPECT_FALSE(chassis_node_->arm_thread_.joinable());
  EXPECT_FALSE(chassis_node_->chassis_thread_.joinable());
  EXPECT_TRUE(chassis_node_->chassis_done_);
  // Stopped, or failed where a loaded machine let one of its 50 ms lookups run out first.
  const int32_t arm_state = chassis_node_->execution_state_;
  EXPECT_TRUE(arm_state == -1 || arm_state == -2) << arm_state;
  // The final stop may still be on its way when the result arrives. The size check comes first
  // because back() needs a non-empty list.
  EXPECT_TRUE(
      WaitUntil([&] { return base.Commands().size() >= 2 && IsZero(base.Commands().back()); }));
}

TEST_F(JointAndChassis, ACancelDuringSupervisionEndsTheGoalCanceled) {
  Start(Parameters(true, true));
  // The limit is counted in cycles, so stretching a cycle from 20 ms to 200 ms puts the timeout
  // ten times further off and leaves room for the cancel to arrive first.
  chassis_node_->joint_and_chassis_limits_.supervision_cycle = std::chrono::milliseconds(200);
  SimulatedBase base;
  ASSERT_TRUE(BaseInView());
  const auto handle = Send(LongGoal());
  ASSERT_TRUE(handle);
  // The control line shows that the chassis loop is at work, so the cancel meets a running part
  // and not one about to start.
  ASSERT_TRUE(WaitUntil([&] { return CountLines(log_, "MPC Control:") > 0; }));
  client_->async_cancel_goal(handle);
  const GoalEnd end = WaitEnd(handle);
  // Neither the path's end (succeeded) nor the supervision limit ("timeout") ended it.
  EXPECT_EQ(end.code, ResultCode::CANCELED);
  EXPECT_EQ(end.error_code, -1);
  EXPECT_EQ(end.error_string, kCanceled);
  EXPECT_EQ(CountLines(log_, "Received joint and chassis trajectory cancel request"), 1);
  // -1 stands for a stopped arm; -2 would mean that it failed before the cancel reached it.
  EXPECT_EQ(chassis_node_->execution_state_, -1);
  EXPECT_TRUE(WaitUntil([&] { return IsZero(base.Commands().back()); }));
}

TEST_F(JointAndChassis, ANewerGoalStopsTheOldOneWhichGetsItsOutcome) {
  Start(Parameters(false, true));
  SimulatedBase base;
  ASSERT_TRUE(BaseInView());
  // Standing still, so that the newer goal finds the base where its path is.
  const auto first = Send(LongGoal(0.0));
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitUntil([&] { return CountLines(log_, "MPC Control:") > 0; }));
  const auto second = Send(StandStillGoal());
  const GoalEnd first_end = WaitEnd(first);
  EXPECT_EQ(first_end.code, ResultCode::ABORTED);
  EXPECT_EQ(first_end.error_code, -1);
  // The client did not ask for a cancel, so the preempted goal ends ABORTED although its text is
  // the one of a cancelled goal.
  EXPECT_EQ(first_end.error_string, kCanceled);
  const GoalEnd second_end = WaitEnd(second);
  EXPECT_EQ(second_end.code, ResultCode::SUCCEEDED);
  EXPECT_EQ(second_end.error_string, kSucceeded);
  // One line for each goal: a chassis thread that was told to stop logs its completion too.
  EXPECT_EQ(CountLines(log_, "Chassis trajectory tracking completed"), 2);
}

// Goals whose parts do not run, or whose chassis part would follow an old path.
class JointAndChassisScenarios : public JointAndChassisTest {
 public:
  // A goal that waits for its turn is preempted by a newer one before it starts. The newer
  // one runs no part, so that the base's transforms play no role.
  GoalEnd PreemptedBeforeStart() {
    Start(Parameters(false, true));
    JointAndChassisClient::GoalHandle::SharedPtr preempted;
    {
      ThreadGate gate;  // holds the first goal's supervisor
      // exchange(false) returns true once only, so the first thread asked for goes to the gate and
      // later ones to the former starter. The flag is shared through a pointer because
      // std::function copies its callable, and `start` is a copy taken before the assignment, so
      // the new starter does not call itself.
      chassis_node_->start_thread_ =
          [first = std::make_shared<std::atomic<bool>>(true), held = gate.Starter(),
           start = chassis_node_->start_thread_](std::function<void()> body) {
            return first->exchange(false) ? held(std::move(body)) : start(std::move(body));
          };
      preempted = Send(StandStillGoal());
      JointAndChassisGoal newest = StandStillGoal();
      newest.chassis_path.poses.clear();
      const auto handle = Send(newest);
      // The newer goal's supervisor has told the older goal to stop and waits for it.
      EXPECT_TRUE(WaitUntil([&] { return chassis_node_->chassis_cancel_.load(); }));
      // Opened only after the stop request is visible. Any earlier, the first goal could start its
      // chassis part and the scenario would test something else.
      gate.Open();
      EXPECT_EQ(WaitEnd(handle).code, ResultCode::SUCCEEDED);
    }
    return WaitEnd(preempted);
  }

  // A goal without a chassis path after one that was cancelled on its way (or stopped by a
  // lookup that a loaded machine let run out).
  GoalEnd EmptyPathAfterAnInterruptedGoal() {
    const auto interrupted = Driving(LongGoal(20.0));
    // An empty GoalEnd has the code UNKNOWN, which no row of the table expects, so a failed setup
    // fails the test.
    if (!interrupted) return {};
    client_->async_cancel_goal(interrupted);
    EXPECT_NE(WaitEnd(interrupted).code, ResultCode::SUCCEEDED);
    // If the old path stayed here, the next goal, which brings no poses, could drive the base
    // along it.
    EXPECT_TRUE(chassis_node_->mpc_tracker_->GetTrajectory().empty());
    JointAndChassisGoal goal = StandStillGoal();
    goal.chassis_path.poses.clear();
    return Run(goal);
  }

  GoalEnd BothPartsOff() {
    Start(Parameters(false, false));
    return Run(StandStillGoal());
  }

 protected:
  // The node with its chassis part only and a simulated base, `goal` sent: its handle once
  // the goal's chassis thread runs, empty when it does not.
  JointAndChassisClient::GoalHandle::SharedPtr Driving(const JointAndChassisGoal& goal) {
    Start(Parameters(false, true));
    // A member and not a local, because the base has to go on sending transforms while the goal
    // runs after this method has returned.
    base_.emplace();
    if (!BaseInView()) return nullptr;
    auto handle = Send(goal);
    // With the arm part off this text can only come from the chassis thread. With it on, the arm's
    // line "Into ExecuteChassisTrajectoryArm6Dof" would match as well.
    if (!WaitUntil([&] { return CountLines(log_, "Into ExecuteChassisTrajectory") > 0; })) {
      return nullptr;
    }
    return handle;
  }

  std::optional<SimulatedBase> base_;
};

struct WithoutPartsCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // The scenarios are public members so that the table, which stands outside the class, can take
  // their addresses.
  GoalEnd (JointAndChassisScenarios::*scenario)();
  ResultCode code;
  int32_t error_code;
  std::string error_string;
  int chassis_runs;   // chassis threads of all the scenario's goals
  int moved_nothing;  // WARN lines of goals that ran no part
};

class WithoutParts : public JointAndChassisScenarios,
                     public ::testing::WithParamInterface<WithoutPartsCase> {};

TEST_P(WithoutParts, TheGoalEndsAsTheTableSays) {
  const WithoutPartsCase& c = GetParam();
  const GoalEnd end = (this->*c.scenario)();
  EXPECT_EQ(end.code, c.code);
  EXPECT_EQ(end.error_code, c.error_code);
  EXPECT_EQ(end.error_string, c.error_string);
  // Counted over all goals of the scenario: the 1 of EmptyPathAfterAnInterruptedGoal is the
  // interrupted goal's thread, and the goal after it adds none.
  EXPECT_EQ(CountLines(log_, "Into ExecuteChassisTrajectory"), c.chassis_runs);
  EXPECT_EQ(CountLines(log_, "[WARN] joint and chassis goal moves nothing: "), c.moved_nothing);
}

// In PreemptedBeforeStart the one WARN line belongs to the newer goal, whose path is empty. The
// preempted goal is stopped before it comes to choosing its parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutParts,
    ::testing::Values(WithoutPartsCase{"PreemptedBeforeStart",
                                       &JointAndChassisScenarios::PreemptedBeforeStart,
                                       ResultCode::ABORTED, -1, kCanceled, 0, 1},
                      WithoutPartsCase{"EmptyPathAfterAnInterruptedGoal",
                                       &JointAndChassisScenarios::EmptyPathAfterAnInterruptedGoal,
                                       ResultCode::SUCCEEDED, 0, kSucceeded, 1, 1},
                      WithoutPartsCase{"BothPartsOff", &JointAndChassisScenarios::BothPartsOff,
                                       ResultCode::SUCCEEDED, 0, kSucceeded, 0, 1}),
    [](const ::testing::TestParamInfo<WithoutPartsCase>& info) { return info.param.name; });

TEST_F(JointAndChassis, GoalsBeyondTheWaitingBoundAreRefusedAndTheNodeServesOn) {
  Start(Parameters(false, false));
  ThreadGate gate;  // no supervisor starts meanwhile
  // With supervisors held back, each accepted goal stays in the waiting list, so the bound is
  // reached without any race.
  chassis_node_->start_thread_ = gate.Starter();
  std::vector<JointAndChassisClient::GoalHandle::SharedPtr> waiting;
  for (std::size_t i = 0; i < TestNode::kMaxWaitingGoals; ++i) {
    waiting.push_back(Send(StandStillGoal()));
    ASSERT_TRUE(waiting.back()) << i;
  }
  // A refused goal yields an empty handle.
  EXPECT_FALSE(Send(StandStillGoal()));
  // The 16 is written out here, so a change of kMaxWaitingGoals needs a change of this text too.
  EXPECT_EQ(CountLines(log_, "[ERROR] joint and chassis goal refused: 16 goals already wait"), 1);

  gate.Open();
  // The newest goal preempts the others before they start.
  for (std::size_t i = 0; i + 1 < waiting.size(); ++i) {
    EXPECT_EQ(WaitEnd(waiting[i]).code, ResultCode::ABORTED) << i;
  }
  EXPECT_EQ(WaitEnd(waiting.back()).code, ResultCode::SUCCEEDED);
  // The node still starts threads through the gate's starter, which by now is open. This goal
  // shows that the waiting list has emptied again.
  EXPECT_EQ(Run(StandStillGoal()).code, ResultCode::SUCCEEDED);
}

TEST_F(JointAndChassis, AGoalOrAPartWithoutAThreadAbortsAndTheNodeServesOn) {
  // With the chassis part off a goal asks for two threads, first its supervisor and then the arm
  // path, which is what the values of `refused` rely on.
  Start(Parameters(true, false));
  // The arm path ends at its first cycle, before any transform is looked up.
  JointAndChassisGoal goal = StandStillGoal();
  goal.end_effector_trajectory = EndEffectorPath({{0.5, 0, 0.3, 0.0}});
  const auto start_thread = chassis_node_->start_thread_;
  for (const int refused : {0, 1}) {  // the supervisor's thread, then the arm path thread
    SCOPED_TRACE(refused);
    // A new counter for each round. It is held by pointer so that all copies of the starter count
    // together and the lambda can change it without being mutable.
    auto calls = std::make_shared<std::atomic<int>>(0);
    chassis_node_->start_thread_ = [=](std::function<void()> body) {
      if ((*calls)++ == refused) {
        // The same exception a std::thread constructor throws when the system has no thread to
        // give. With `refused` 1, call 0 starts the supervisor and call 1, for the arm path, ends
        // here.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return start_thread(std::move(body));
    };
    const GoalEnd end = Run(goal);
    EXPECT_EQ(end.code, ResultCode::ABORTED);
    EXPECT_EQ(end.error_code, -1);
    EXPECT_EQ(end.error_string, "goal not started");
  }
  // The client sees the same result in both rounds; only the log tells a goal without a supervisor
  // from a part without a thread.
  EXPECT_EQ(CountLines(log_, "[ERROR] joint and chassis goal not started, no thread for it: "), 1);
  EXPECT_EQ(CountLines(log_, "[ERROR] joint and chassis part not started, no thread for it: "), 1);

  chassis_node_->start_thread_ = start_thread;
  EXPECT_EQ(Run(goal).code, ResultCode::SUCCEEDED);
}

// ROS shuts down while one goal drives the base and two more wait: the waiting ones start no
// part, and the node's end joins every thread.
TEST_F(JointAndChassisScenarios, AfterTheStopWaitingGoalsStartNoPart) {
  // With no travel the first goal holds the base in place for its 60 s, so it is still running
  // when the stop comes.
  ASSERT_TRUE(Driving(LongGoal(0.0)));
  {
    // Holds only the supervisors of the two goals below, as the threads of the driving goal were
    // started before. Its scope ends after the shutdown, so both goals take their turn only once
    // ROS has stopped.
    ThreadGate gate;
    chassis_node_->start_thread_ = gate.Starter();
    ASSERT_TRUE(Send(StandStillGoal()));
    ASSERT_TRUE(Send(StandStillGoal()));
    // Called by hand to put it ahead of the shutdown. GoogleTest calls it again after the test
    // body, so it must go on bearing a second call.
    TearDown();
    rclcpp::shutdown();
  }
  // Both end at their turn, before the node goes.
  EXPECT_TRUE(WaitUntil(
      [&] { return CountLines(log_, "joint and chassis goal stopped before it started") == 2; }));
  // Both pointers are dropped, since either one could keep the node alive. The counts below are
  // read only after its end has joined the threads, so no line can come later.
  chassis_node_.reset();
  node_.reset();
  EXPECT_EQ(CountLines(log_, "Into ExecuteChassisTrajectory"), 1);
  EXPECT_EQ(CountLines(log_, "Chassis trajectory tracking completed"), 1);
}

TEST_F(JointAndChassis, WithoutTheBaseTransformTheChassisStopsTwiceAndTheGoalAborts) {
  Start(Parameters(false, true));
  // No simulated base is started here, so the lookup from base_footprint to map cannot succeed and
  // the chassis thread stops itself, without a request from the client.
  const GoalEnd end = Run(StandStillGoal());
  EXPECT_EQ(end.code, ResultCode::ABORTED);
  EXPECT_EQ(end.error_code, -1);
  EXPECT_EQ(end.error_string, kCanceled);
  EXPECT_EQ(CountLines(log_, "[WARN] 无法获取base_footprint到map的变换: "), 1);
  EXPECT_EQ(CountLines(log_, "取消任务"), 1);
  EXPECT_TRUE(chassis_node_->chassis_cancel_);
  EXPECT_TRUE(chassis_node_->chassis_done_);
  ASSERT_TRUE(twists_->WaitForCount(2, std::chrono::seconds(20)));
  const std::vector<Twist> twists = twists_->Messages();
  // The wait above is content with two or more; this asks for exactly two and guards the indexing
  // that follows.
  ASSERT_EQ(twists.size(), 2u);
  EXPECT_TRUE(IsZero(twists[0]));
  EXPECT_TRUE(IsZero(twists[1]));
}

TEST_F(JointAndChassis, AVelocityIsOneTwistOfTheBodyFrameCommand) {
  Start(Parameters(false, false));
  // Both parts are off and no goal is sent, so the captured twist can only come from this call.
  // The arguments are the velocity along x, along y, and the turn about z.
  chassis_node_->PublishChassisVelocity(0.5, -0.25, 0.125);
  ASSERT_TRUE(twists_->WaitForCount(1, std::chrono::seconds(20)));
  const Twist twist = twists_->Messages().front();
  EXPECT_EQ(twist.linear.x, 0.5);
  EXPECT_EQ(twist.linear.y, -0.25);
  EXPECT_EQ(twist.linear.z, 0.0);
  EXPECT_EQ(twist.angular.x, 0.0);
  EXPECT_EQ(twist.angular.y, 0.0);
  EXPECT_EQ(twist.angular.z, 0.125);
}

TEST_F(JointAndChassis, TheArmPathSolvesEveryCycleInTheArmBaseFrame) {
  Start(Parameters(true, false));
  SimulatedBase base({1.0, 2.0, M_PI / 2});
  ASSERT_TRUE(BaseInView());
  JointAndChassisGoal goal;
  // Both points hold the same pose, so each cycle must ask for the same target however many cycles
  // fit into the 0.3 s.
  goal.end_effector_trajectory = EndEffectorPath({{1.5, 2.5, 0.8, 0.0}, {1.5, 2.5, 0.8, 0.3}});
  goal.joint_trajectory =
      JointPath({{{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 0.0}, {{0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, 0.3}});
  const GoalEnd end = Run(goal);
  EXPECT_EQ(end.code, ResultCode::SUCCEEDED);

  // The arm's base stands at (1, 2.2, 0.4) in the map, turned a quarter about z.
  Eigen::Matrix4d expected;
  // In the map the target lies (0.5, 0.3, 0.4) from the arm's base. Turned back by a quarter, x
  // becomes 0.3 and y becomes -0.5, while z stays 0.4. The rotation block is that same quarter
  // turn backwards, because the target has identity orientation in the map.
  expected << 0, 1, 0, 0.3, -1, 0, 0, -0.5, 0, 0, 1, 0.4, 0, 0, 0, 1;
  const auto requests = devices_.Machine(0)->GetCalls().ik_requests;
  // Also keeps the loop below from passing on an empty list.
  ASSERT_GE(requests.size(), 2u);
  for (const auto& [pose, seed] : requests) {
    EXPECT_LT((pose - expected).cwiseAbs().maxCoeff(), 1e-9) << pose;
    ASSERT_EQ(seed.size(), 6u);
    // The seed is interpolated along the joint trajectory: halfway, at 0.15 s, the first joint is
    // at 0.2 and the sixth at 0.7. The range checks the first joint, and the constant gap of 0.5
    // shows that the sixth moves by the same fraction.
    EXPECT_GE(seed[0], 0.1 - 1e-12);
    EXPECT_LE(seed[0], 0.3 + 1e-12);
    EXPECT_NEAR(seed[5] - seed[0], 0.5, 1e-9);
  }
  const int cycles = static_cast<int>(requests.size());
  EXPECT_EQ(CountLines(log_, "-> arm_base_link(0.300, -0.500, 0.400)"), cycles);
  EXPECT_EQ(CountLines(log_, "IK solution at "), cycles);
  int seed_lines = 0;
  // rfind with position 0 tests for a prefix, and the bool adds 0 or 1. The seeds begin with "0."
  // because the first joint stays between 0.1 and 0.3.
  for (const std::string& message : Messages(log_)) seed_lines += message.rfind("  : 0.", 0) == 0;
  EXPECT_EQ(seed_lines, cycles);
  EXPECT_EQ(CountLines(log_, "Trajectory completed after "), 1);
  EXPECT_EQ(chassis_node_->execution_state_, 0);
  EXPECT_FALSE(chassis_node_->chassis_cancel_);
}

struct ArmFailure {
  std::string name;
  bool with_base;
  bool solves;
  bool with_effector_path;
  std::string line;
  // The value expected in chassis_cancel_ afterwards. An arm that fails on its way stops the
  // chassis too; an empty arm path fails without setting the flag.
  bool stops_the_chassis;
};

class ArmPathFailure : public JointAndChassisTest,
                       public ::testing::WithParamInterface<ArmFailure> {};

TEST_P(ArmPathFailure, AbortsTheGoal) {
  const ArmFailure& failure = GetParam();
  Start(Parameters(true, true));
  devices_.Machine(0)->SetResult(FakeMachine::Hook::SolveInverseKinematics, failure.solves);
  std::optional<SimulatedBase> base;
  // Without a base, BaseInView would wait for a transform that does not come, so that case skips
  // the wait.
  if (failure.with_base) {
    base.emplace();
    ASSERT_TRUE(BaseInView());
  }
  JointAndChassisGoal goal = StandStillGoal();
  // The pose is held for 30 s, so the failure ends the arm part long before the path could.
  goal.end_effector_trajectory = failure.with_effector_path
                                     ? EndEffectorPath({{0.5, 0, 0.3, 0.0}, {0.5, 0, 0.3, 30.0}})
                                     : EndEffectorPath({});
  const GoalEnd end = Run(goal);
  EXPECT_EQ(end.code, ResultCode::ABORTED);
  // In the cases that also stop the chassis, the arm's failure still decides the result, because
  // it ranks before a stopped part.
  EXPECT_EQ(end.error_code, -2);
  EXPECT_EQ(end.error_string, "trajectory to inner struct failed");
  EXPECT_EQ(CountLines(log_, failure.line), 1);
  EXPECT_EQ(chassis_node_->execution_state_, -2);
  EXPECT_EQ(chassis_node_->chassis_cancel_.load(), failure.stops_the_chassis);
  // The completion line is logged for a path that failed on its way as well, but not for an empty
  // one, which is turned down before the loop.
  EXPECT_EQ(CountLines(log_, "ExecuteChassisTrajectoryArm6Dof completed"),
            failure.with_effector_path ? 1 : 0);
}

// Each row departs from a working setup in one point only, so the expected log line can be put
// down to that cause.
INSTANTIATE_TEST_SUITE_P(
    Causes, ArmPathFailure,
    ::testing::Values(ArmFailure{"InverseKinematics", true, false, true,
                                 "[WARN] Failed to solve inverse kinematics at ", true},
                      ArmFailure{
                          "NoTransform", false, true, true,
                          "[WARN] Failed to get transform from map to arm_base_link: ", true},
                      ArmFailure{"NoEndEffectorPoints", true, true, false,
                                 "[ERROR] Arm 6dof trajectory is empty", false}),
    [](const ::testing::TestParamInfo<ArmFailure>& info) { return info.param.name; });

// Nothing in the node runs the arm part as a machine trajectory: these tests hand it a goal
// that a server of their own accepted.
class ArmTrajectoryPart : public JointAndChassisTest {
 protected:
  using ServerHandle = rclcpp_action::ServerGoalHandle<JointAndChassisAction>;

  std::shared_ptr<ServerHandle> Accept(const JointAndChassisGoal& goal) {
    // The server and its client are made on the first call and reused by later ones. They live on
    // client_node_, which the fixture's executor already spins, so the callbacks run while the
    // test thread waits.
    if (!server_) {
      server_ = rclcpp_action::create_server<JointAndChassisAction>(
          client_node_, "/test/arm_part",
          [](const rclcpp_action::GoalUUID&, std::shared_ptr<const JointAndChassisGoal>) {
            return rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
          },
          [](std::shared_ptr<ServerHandle>) { return rclcpp_action::CancelResponse::ACCEPT; },
          [this](std::shared_ptr<ServerHandle> handle) { accepted_->set_value(handle); });
      part_client_ =
          rclcpp_action::create_client<JointAndChassisAction>(client_node_, "/test/arm_part");
      EXPECT_TRUE(part_client_->wait_for_action_server(std::chrono::seconds(10)));
    }
    // Replaced before each send: a promise can be fulfilled only once, and the accept callback
    // reads the member when it runs.
    accepted_ = std::make_shared<std::promise<std::shared_ptr<ServerHandle>>>();
    auto handle = accepted_->get_future();
    part_client_->async_send_goal(goal);
    // After 10 s without an accepted goal the caller gets null and has to check for it.
    if (handle.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return nullptr;
    return handle.get();
  }

  std::shared_ptr<std::promise<std::shared_ptr<ServerHandle>>> accepted_;
  rclcpp_action::Server<JointAndChassisAction>::SharedPtr server_;
  JointAndChassisClient::SharedPtr part_client_;
};

TEST_F(ArmTrajectoryPart, RunsTheJointTrajectoryOnTheMachineAndStoresItsOutcome) {
  const std::vector<double> six = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const std::vector<double> seven = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  struct Case {
    std::string name;
    std::vector<double> positions;
    bool move_result;
    bool cancel;
    int32_t state;
    std::string line;
  };
  // "moved" must stay before the cancel row, which compares its resets with the count taken there.
  const std::vector<Case> cases = {
      {"moved", six, true, false, 0, "ExecuteChassisTrajectoryArm completed"},
      {"move failed", six, false, false, -2, "[ERROR] move it failed"},
      {"refused", seven, true, false, -2, "[ERROR] trajectory to inner struct failed"},
      {"stopped by the cancel flag", six, true, true, -1, "Into ExecuteChassisTrajectoryArm"},
  };
  Start(Parameters(false, false));
  const std::shared_ptr<FakeMachine> machine = devices_.Machine(0);
  int resets_of_a_move = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the line counts afresh for this row.
    log_.Clear();
    machine->SetResult(FakeMachine::Hook::MyMoveIt, c.move_result);
    // The cancel lands while the arm moves: the move holds until a stop ends it.
    machine->SetHoldUntilStop(FakeMachine::Hook::MyMoveIt, c.cancel);
    // `cancel` is copied, because the observer is called from within the move. Setting the flag at
    // that moment makes the cancel hit a move that has begun.
    machine->SetHookObserver([&, cancel = c.cancel](FakeMachine::Hook hook) {
      if (cancel && hook == FakeMachine::Hook::MyMoveIt) chassis_node_->chassis_cancel_ = true;
    });
    const int resets = machine->Count(FakeMachine::Hook::MyReset);
    const int moves = machine->Count(FakeMachine::Hook::MyMoveIt);
    JointAndChassisGoal goal;
    goal.joint_trajectory = JointPath({{c.positions, 0.5}, {c.positions, 1.0}});
    const std::shared_ptr<ServerHandle> handle = Accept(goal);
    ASSERT_TRUE(handle);
    // The part is called directly, with no supervisor around it, so the test clears the flag
    // itself.
    chassis_node_->chassis_cancel_ = false;
    // Runs in the test's own thread and returns when the part has ended, so the state can be read
    // straight after it.
    chassis_node_->ExecuteChassisTrajectoryArm(handle);
    // The part leaves its outcome in execution_state_ and the goal open, so the test closes the
    // goal in the same way whatever the row's outcome was.
    handle->succeed(std::make_shared<JointAndChassisAction::Result>());

    EXPECT_EQ(chassis_node_->execution_state_, c.state);
    EXPECT_EQ(CountLines(log_, c.line), 1);
    // Seven positions are refused before the machine is asked to move at all.
    EXPECT_EQ(machine->Count(FakeMachine::Hook::MyMoveIt) > moves, c.positions.size() == 6);
    // MoveIt resets the machine itself; the cancel flag adds one reset.
    const int reset_calls = machine->Count(FakeMachine::Hook::MyReset) - resets;
    if (c.name == "moved") resets_of_a_move = reset_calls;
    if (c.cancel) {
      EXPECT_EQ(reset_calls, resets_of_a_move + 1);
    }
    EXPECT_FALSE(machine->cancel_flag_);
  }
  // The machine is also held by devices_ and outlives this body, so the observer, which captures
  // by reference, is removed first.
  machine->SetHookObserver(nullptr);
}

}  // namespace
}  // namespace node_test
