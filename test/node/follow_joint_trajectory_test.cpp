/*
 * Sends FollowJointTrajectory goals through a client to the node, with a scripted fake in place of
 * the arm, and checks results, feedback, log, flow trace and the calls the arm received. A test
 * usually scripts the fake, starts spinning, sends a goal and, where timing matters, waits until
 * the move's call count reaches 1 before it cancels or queues more. The fake counts a call on
 * entry, so that count means the move is in progress. Call counts and log lines pile up over a
 * test, and the FlowTrace singleton is shared by the whole process, so checks compare with earlier
 * counts or clear first.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "action_fixtures.h"
#include "vardek_diagnostic_trace/flow_trace.h"
#include "vardek_machine/ros_centre/force_config.h"

namespace node_test {
namespace {

using namespace std::chrono_literals;
using rclcpp_action::ResultCode;
using test_support::FakeMachine;
using vardek::trace::FlowTrace;
using vardek::trace::TraceKind;
using vardek::trace::TraceRecord;
using Hook = FakeMachine::Hook;

// Has to equal the task name the node traces under, or TaskTrace() filters out every record and
// returns an empty list.
constexpr char kTask[] = "arm_action_task";

// What the flow trace saw of the goal's task: the calls in order, with the steps traced and the
// answer of the check.
std::vector<std::string> TaskTrace() {
  std::vector<std::string> calls;
  for (const TraceRecord& record : FlowTrace::GetInstance().Records()) {
    // The trace is shared by the process, so records of other tasks can stand between those of the
    // goal.
    if (record.task != kTask) continue;
    switch (record.kind) {
      case TraceKind::kReset:
        calls.push_back("reset");
        break;
      case TraceKind::kTrace:
        // Only the step's name is kept: a step traced as not ok looks the same here as one that
        // passed. The final check alone carries an answer.
        calls.push_back(record.step);
        break;
      case TraceKind::kCheck:
        calls.push_back(record.ok ? "check ok" : "check failed");
        break;
    }
  }
  return calls;
}

// A valid status with six joints at one value: JointSample(0.25) gives {0.25, 0.25, 0.25, 0.25,
// 0.25, 0.25}, which makes feedback easy to compare.
MachineBase::Info JointSample(double value) {
  MachineBase::Info info;
  info.joint.valid = true;
  info.joint.values.assign(6, value);
  return info;
}

class FollowJointTrajectoryTest : public ActionTest {
 protected:
  // The first device's fake. Tests script it before StartSpinning(), so devices_ has to hold it by
  // then, and some read it after the node is gone.
  FakeMachine& Machine() { return *devices_.Machine(0); }
};

// One row of the outcome table: move_result, e_stop and goal are the inputs, the fields from code
// onwards are what the client, the fake and the trace must show.
struct OutcomeCase {
  const char* name;
  bool move_result;  // what the arm's move answers
  bool e_stop;
  FollowJointTrajectory::Goal goal;
  ResultCode code;
  int32_t error_code;
  std::string error_string;
  int moves;  // calls of the arm's move
  // The exact sequence TaskTrace() must return, resets and the closing check included.
  std::vector<std::string> trace;
};

class Outcome : public FollowJointTrajectoryTest,
                public ::testing::WithParamInterface<OutcomeCase> {};

// Runs one table row: the fake's answer is set before the node starts, then a single goal is sent
// and its result, the move count and the trace are compared with the row.
TEST_P(Outcome, EndsTheGoalAsTheTableSays) {
  const OutcomeCase& c = GetParam();
  Machine().SetResult(Hook::MyMoveIt, c.move_result);
  Machine().SetFinishIndex(-1);  // a failed move is not retried
  ASSERT_TRUE(StartSpinning());
  // Raised after the start, so the node comes up with no emergency stop and only the goal meets
  // it.
  Machine().e_stop_flag_ = c.e_stop;
  // Drops what the start and earlier tests in this process have traced; otherwise their records
  // would precede the goal's first reset.
  FlowTrace::GetInstance().ClearRecords();

  const auto result = Send(c.goal)->WaitResult();

  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, c.code);
  EXPECT_EQ(result->result->error_code, c.error_code);
  EXPECT_EQ(result->result->error_string, c.error_string);
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), c.moves);
  // Polled, not compared once: the client can hold the result before the goal's thread has
  // recorded its closing check.
  EXPECT_TRUE(WaitUntil([&] { return TaskTrace() == c.trace; }))
      << ::testing::PrintToString(TaskTrace());
}

// A goal that fails the conversion shows one reset and no move; one that gets past it shows a
// second reset and the arm_action step. MoveFailed and EStop agree in code, error string and
// trace, so only the move count, 1 against 0, tells a move that failed from one that was not
// called.
INSTANTIATE_TEST_SUITE_P(
    Table, Outcome,
    ::testing::Values(OutcomeCase{"MoveDone",
                                  true,
                                  false,
                                  RampGoal(0.2, 0.5),
                                  ResultCode::SUCCEEDED,
                                  0,
                                  "success",
                                  1,
                                  {"reset", "reset", "arm_action", "task_completed", "check ok"}},
                      OutcomeCase{"MoveFailed",
                                  false,
                                  false,
                                  RampGoal(0.2, 0.5),
                                  ResultCode::ABORTED,
                                  -1,
                                  "move it failed",
                                  1,
                                  {"reset", "reset", "arm_action", "check failed"}},
                      OutcomeCase{"SevenPositions",
                                  true,
                                  false,
                                  RampGoal(0.2, 0.5, 10, 7),
                                  ResultCode::ABORTED,
                                  -1,
                                  "trajectory to inner struct failed",
                                  0,
                                  {"reset", "check failed"}},
                      OutcomeCase{"NoPoints",
                                  true,
                                  false,
                                  RampGoal(0.2, 0.5, 0),
                                  ResultCode::ABORTED,
                                  -1,
                                  "trajectory to inner struct failed",
                                  0,
                                  {"reset", "check failed"}},
                      OutcomeCase{"EStop",
                                  true,
                                  true,
                                  RampGoal(0.2, 0.5),
                                  ResultCode::ABORTED,
                                  -1,
                                  "move it failed",
                                  0,
                                  {"reset", "reset", "arm_action", "check failed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is what the arm's move answers once the cancel has come.
class CancelWithReset : public FollowJointTrajectoryTest,
                        public ::testing::WithParamInterface<bool> {};

// The 1000 ms delay keeps the move in progress while the cancel is served. The goal must end
// canceled even when the move then answers true, so the cancel outweighs the move's own success.
TEST_P(CancelWithReset, EndsCanceledWhateverTheMoveAnswers) {
  Machine().SetResult(Hook::MyMoveIt, GetParam());
  Machine().SetFinishIndex(-1);
  Machine().SetDelay(Hook::MyMoveIt, 1000ms);
  ASSERT_TRUE(StartSpinning());
  auto goal = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
  // Taken as a baseline because resets may already have happened before the cancel; only the
  // difference is checked.
  const int resets = Machine().Count(Hook::MyReset);

  ASSERT_TRUE(Cancel(*goal));
  // Read as soon as Cancel() returns, with no polling: the reset has to be finished before the
  // client gets its answer. The cancel flag is still up at this point because the move has yet to
  // return.
  EXPECT_EQ(Machine().Count(Hook::MyReset), resets + 1);
  EXPECT_TRUE(Machine().cancel_flag_);

  const auto result = goal->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::CANCELED);
  EXPECT_EQ(result->result->error_code, -1);
  EXPECT_EQ(result->result->error_string, "cancle succeess");
  // The flag has to be lowered again by the time the client has the result, so that it does not
  // reach into the next goal.
  EXPECT_FALSE(Machine().cancel_flag_);
}

INSTANTIATE_TEST_SUITE_P(MoveAnswers, CancelWithReset, ::testing::Bool());

// The stop has reached the arm before the recovery fails: the goal ends canceled, untried again.
TEST_F(FollowJointTrajectoryTest, ACancelWhoseRecoveryFailsIsAcceptedAndTheGoalEndsCanceled) {
  Machine().SetResult(Hook::MyMoveIt, false);
  Machine().SetFinishIndex(0);  // the move would allow a retry from its start
  Machine().SetDelay(Hook::MyMoveIt, 1000ms);
  ASSERT_TRUE(StartSpinning());
  auto goal = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
  // Scripted only once the move runs, so that resets made earlier do not use up the failure and
  // the cancel's own reset is the one that gets it.
  Machine().ScriptResults(Hook::MyReset, {false});

  EXPECT_TRUE(Cancel(*goal));
  EXPECT_EQ(CountLines(log_, "the recovery after the cancel failed"), 1);

  const auto result = goal->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::CANCELED);
  EXPECT_EQ(result->result->error_string, "cancle succeess");
  // The move failed with finish index 0, which would permit another attempt; a count of 1 shows
  // that the cancel ruled it out.
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 1);
  EXPECT_EQ(CountLines(log_, "Invalid goal handle received in cancel request"), 0);
}

// The move takes 1500 ms, which leaves time to queue a second goal and cancel the first while the
// first still runs. The second must be accepted at once but reach the arm only after the first has
// ended.
TEST_F(FollowJointTrajectoryTest, ASecondGoalWaitsWhileACancelOfTheFirstIsServedAtOnce) {
  Machine().SetDelay(Hook::MyMoveIt, 1500ms);
  ASSERT_TRUE(StartSpinning());
  auto first = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
  auto second = Send(RampGoal(0.3, 0.5));

  ASSERT_TRUE(second->WaitAccepted());
  ASSERT_TRUE(Cancel(*first));
  // The cancel was answered while the move was still in its delay: the first goal has no result
  // yet, and the second has not started to move.
  EXPECT_FALSE(first->HasResult());
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 1);

  const auto first_result = first->WaitResult();
  ASSERT_TRUE(first_result);
  EXPECT_EQ(first_result->code, ResultCode::CANCELED);
  const auto second_result = second->WaitResult();
  ASSERT_TRUE(second_result);
  EXPECT_EQ(second_result->code, ResultCode::SUCCEEDED);
  const auto moves = Machine().GetCalls().move_it_trajectories;
  ASSERT_EQ(moves.size(), 2u);
  // The two goals differ in their target, 0.2 against 0.3, so the last point of the second
  // recorded trajectory shows which goal it belongs to.
  EXPECT_NEAR(moves[1].points.back().joint[0], 0.3, 1e-3);
}

// A cancel for a queued goal must not touch the arm, since the arm is busy with another goal: no
// reset, no cancel flag, and the running goal still succeeds.
TEST_F(FollowJointTrajectoryTest, CancellingTheWaitingGoalLeavesTheRunningOneAlone) {
  Machine().SetDelay(Hook::MyMoveIt, 1000ms);
  ASSERT_TRUE(StartSpinning());
  auto first = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
  auto second = Send(RampGoal(0.3, 0.5));
  const int resets = Machine().Count(Hook::MyReset);

  ASSERT_TRUE(Cancel(*second));
  EXPECT_EQ(Machine().Count(Hook::MyReset), resets);
  EXPECT_FALSE(Machine().cancel_flag_);

  const auto first_result = first->WaitResult();
  ASSERT_TRUE(first_result);
  EXPECT_EQ(first_result->code, ResultCode::SUCCEEDED);
  const auto second_result = second->WaitResult();
  ASSERT_TRUE(second_result);
  EXPECT_EQ(second_result->code, ResultCode::CANCELED);
  EXPECT_EQ(second_result->result->error_string, "cancle succeess");
  // The one call is the first goal's; the cancelled goal ended without a move.
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 1);
}

// The moment the cancel reaches the node, relative to the goal's move. The first two values differ
// in what ends the move: the cancel flag or the stop.
enum class CancelAt { kWhileMovingFlag, kWhileMovingStop, kWhileWaiting, kAfterTheEnd };

// One cancel scenario: at and move_result set it up, while accepted, code and error_string are the
// expected answer to the cancel and the expected end of the goal.
struct CancelCase {
  const char* name;
  CancelAt at;
  bool move_result;
  bool accepted;  // the client's cancel
  ResultCode code;
  const char* error_string;
};

class CancelLands : public FollowJointTrajectoryTest,
                    public ::testing::WithParamInterface<CancelCase> {};

// A cancel the node accepts ends the goal canceled, however soon the move returns; one that
// comes after the end is refused and leaves the outcome and the arm alone.
TEST_P(CancelLands, TheOutcomeFollowsTheCancelsAnswer) {
  const CancelCase& c = GetParam();
  Machine().SetResult(Hook::MyMoveIt, c.move_result);
  // No retry after a failed move. In the waiting case this keeps the first goal, whose move
  // answers false, at one call; the flag case replaces the value below.
  Machine().SetFinishIndex(-1);
  ASSERT_TRUE(StartSpinning());
  std::shared_ptr<SentGoal> goal;
  bool accepted = false;
  switch (c.at) {
    case CancelAt::kWhileMovingFlag:
      // The move returns the moment the cancel flag rises, and the attempt after it stops on
      // the flag. Statuses keep the goal's thread waiting on the move, not on a status.
      Machine().SetHoldUntilCancel(Hook::MyMoveIt, true);
      // Permits a retry after the failed move, so the single call counted at the end shows that
      // the flag, not the finish index, prevented a second one.
      Machine().SetFinishIndex(2);
      Machine().SetInfoSource(Hook::GetInfo, [](MachineBase::Info& info) {
        info = JointSample(0.1);
        return true;
      });
      goal = Send(RampGoal(0.2, 0.5));
      ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
      accepted = Cancel(*goal);
      break;
    case CancelAt::kWhileMovingStop:
      // The move returns the moment the cancel's stop reaches the arm, while the reset after it
      // has yet to return: the move ends before the cancel callback does.
      Machine().SetHoldUntilStop(Hook::MyMoveIt, true);
      Machine().SetDelay(Hook::MyReset, 300ms);
      goal = Send(RampGoal(0.2, 0.5));
      ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
      accepted = Cancel(*goal);
      break;
    // Another goal occupies the arm here, and the goal under test is cancelled while it queues
    // behind it.
    case CancelAt::kWhileWaiting: {
      Machine().SetHoldUntilStop(Hook::MyMoveIt, true);
      const auto first = Send(RampGoal(0.3, 0.5));
      ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
      goal = Send(RampGoal(0.2, 0.5));
      ASSERT_TRUE(goal->WaitAccepted());
      const int resets = Machine().Count(Hook::MyReset);
      // Stops are counted as well as resets, because either one would disturb the first goal's
      // move.
      const int stops = Machine().Count(Hook::MyStopMotion);
      accepted = Cancel(*goal);
      // The first goal moves on.
      EXPECT_EQ(Machine().Count(Hook::MyReset), resets);
      EXPECT_EQ(Machine().Count(Hook::MyStopMotion), stops);
      // Lifted before the release: should the cancelled goal reach the arm after all, its move
      // would return and show in the count instead of being held.
      Machine().SetHoldUntilStop(Hook::MyMoveIt, false);
      Machine().ReleaseHeldCalls();  // the first goal's move ends
      ASSERT_TRUE(first->WaitResult());
      break;
    }
    // The result has already arrived, so the cancel has nothing left to act on and must cause no
    // reset.
    case CancelAt::kAfterTheEnd: {
      goal = Send(RampGoal(0.2, 0.5));
      ASSERT_TRUE(goal->WaitResult());
      const int resets = Machine().Count(Hook::MyReset);
      accepted = Cancel(*goal);
      EXPECT_EQ(Machine().Count(Hook::MyReset), resets);
      break;
    }
  }
  EXPECT_EQ(accepted, c.accepted);
  // In the case after the end this asks for the result a second time, so WaitResult() has to give
  // the same outcome again.
  const auto result = goal->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, c.code);
  EXPECT_EQ(result->result->error_string, c.error_string);
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 1);  // a goal cancelled while it waits never moves
  EXPECT_FALSE(Machine().cancel_flag_);
}

// Only the cancel after the end is refused, and only that goal keeps SUCCEEDED. Its move answers
// true, whereas the moves in the other rows answer false.
INSTANTIATE_TEST_SUITE_P(
    When, CancelLands,
    ::testing::Values(CancelCase{"WhileMovingTheFlagEndsTheMove", CancelAt::kWhileMovingFlag, false,
                                 true, ResultCode::CANCELED, "cancle succeess"},
                      CancelCase{"WhileMovingTheStopEndsTheMove", CancelAt::kWhileMovingStop, false,
                                 true, ResultCode::CANCELED, "cancle succeess"},
                      CancelCase{"WhileWaiting", CancelAt::kWhileWaiting, false, true,
                                 ResultCode::CANCELED, "cancle succeess"},
                      CancelCase{"AfterTheEnd", CancelAt::kAfterTheEnd, true, false,
                                 ResultCode::SUCCEEDED, "success"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fills the queue to its bound, checks that one more goal is refused, then opens the gate and
// checks that every queued goal and a later one succeed.
TEST_F(FollowJointTrajectoryTest, GoalsBeyondTheWaitingBoundAreRefusedAndTheNodeServesOn) {
  ASSERT_TRUE(StartSpinning());
  ThreadGate gate;  // no goal takes its turn meanwhile
  node_->start_thread_ = gate.Starter();
  std::vector<std::shared_ptr<SentGoal>> waiting;
  for (std::size_t i = 0; i < TestNode::kMaxWaitingGoals; ++i) {
    waiting.push_back(Send(RampGoal(0.2, 0.5)));
    // Each goal is accepted before the next is sent, so the one after the loop is certain to find
    // the queue full.
    ASSERT_TRUE(waiting.back()->WaitAccepted()) << i;
  }
  EXPECT_FALSE(Send(RampGoal(0.2, 0.5))->WaitAccepted());
  // The literal 16 ties this line to kMaxWaitingGoals: a change of the bound has to be made here
  // too.
  EXPECT_EQ(CountLines(log_, "[ERROR] trajectory goal refused: 16 goals already wait"), 1);

  gate.Open();
  for (const auto& goal : waiting) {
    const auto result = goal->WaitResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, ResultCode::SUCCEEDED);
  }
  const auto after = Send(RampGoal(0.2, 0.5))->WaitResult();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->code, ResultCode::SUCCEEDED);
  // The refused goal adds no move: 16 queued goals and the one sent afterwards make 17.
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), static_cast<int>(TestNode::kMaxWaitingGoals) + 1);
}

// Replaces the node's thread starter with one that throws std::system_error, as the std::thread
// constructor does when the system has no thread to give. The goal must end aborted with a result,
// and the exception must not bring the node down.
TEST_F(FollowJointTrajectoryTest, AGoalWithoutAThreadIsAbortedAndTheNodeServesOn) {
  ASSERT_TRUE(StartSpinning());
  // Kept so that the working starter can be put back for the goal that proves the node still
  // serves.
  const auto start_thread = node_->start_thread_;
  node_->start_thread_ = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  const auto refused = Send(RampGoal(0.2, 0.5))->WaitResult();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, ResultCode::ABORTED);
  EXPECT_EQ(refused->result->error_string, "goal not started");
  EXPECT_EQ(CountLines(log_, "[ERROR] trajectory goal not started, no thread for it: "), 1);

  node_->start_thread_ = start_thread;
  const auto after = Send(RampGoal(0.2, 0.5))->WaitResult();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 1);
}

// The node goes while one goal moves and three wait: the moving one is stopped as a cancel
// would stop it, the waiting ones end without a call on the arm.
TEST_F(FollowJointTrajectoryTest, TheNodesStopStopsTheMovingGoalAndMovesNoWaitingOne) {
  Machine().SetResult(Hook::MyMoveIt, false);
  Machine().SetFinishIndex(2);  // where a reset stopped the arm
  Machine().SetHoldUntilStop(Hook::MyMoveIt, true);
  ASSERT_TRUE(StartSpinning());
  ASSERT_TRUE(Send(RampGoal(0.2, 0.5))->WaitAccepted());
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));
  Machine().SetHoldUntilStop(Hook::MyMoveIt, false);  // a later move would end at once
  // These three queue behind the held move; the three "goal not moved" lines at the end are
  // theirs.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Send(RampGoal(0.3, 0.5))->WaitAccepted());
  const int resets = Machine().Count(Hook::MyReset);

  // Called by hand so that the stop happens inside the test. GoogleTest calls it again after the
  // body, so it has to bear a second call with node_ empty.
  TearDown();
  node_.reset();

  // The move failed with a finish index that allows a retry, and three goals were waiting, yet the
  // arm saw no further move.
  EXPECT_EQ(Machine().Count(Hook::MyMoveIt), 1);
  // The stop's reset; the next attempt finds the cancel flag and resets nothing more.
  EXPECT_EQ(Machine().Count(Hook::MyReset), resets + 1);
  EXPECT_EQ(CountLines(log_, "[WARN] move it stopped: node stopping"), 1);
  EXPECT_EQ(CountLines(log_, "[WARN] goal not moved: node stopping"), 3);
}

// No goal is in progress when the flag goes up, so the goal sent next must not take it for a
// cancel of its own.
TEST_F(FollowJointTrajectoryTest, AStaleCancelFlagDoesNotStopTheNextGoal) {
  ASSERT_TRUE(StartSpinning());
  Machine().SetCancelFlag(true);  // as a cancel that came after the previous move ended
  const auto result = Send(RampGoal(0.2, 0.5))->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::SUCCEEDED);
}

TEST_F(FollowJointTrajectoryTest, FeedbackCarriesTheArmsJointPositionsOnly) {
  Machine().SetHoldUntilStop(Hook::MyMoveIt, true);  // moves until five messages are seen
  // Every query answers the same sample; the 2 ms sleep paces the queries while the move is held.
  Machine().SetInfoSource(Hook::GetInfo, [](MachineBase::Info& info) {
    std::this_thread::sleep_for(2ms);
    info = JointSample(0.25);
    return true;
  });
  ASSERT_TRUE(StartSpinning());
  auto goal = Send(RampGoal(0.2, 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Machine().Count(Hook::MyMoveIt) == 1; }));  // now held
  ASSERT_TRUE(WaitUntil([&] { return goal->feedback.Count() >= 5; }));
  Machine().ReleaseHeldCalls();
  ASSERT_TRUE(goal->WaitResult());
  // The wait above guarantees at least five messages, so the loop cannot pass on an empty list.
  // The exact comparison holds because 0.25 has an exact binary form.
  const auto feedback = goal->feedback.Messages();
  for (const FollowJointTrajectory::Feedback& message : feedback) {
    EXPECT_EQ(message.actual.positions, std::vector<double>(6, 0.25));
    EXPECT_TRUE(message.joint_names.empty());
    EXPECT_TRUE(message.desired.positions.empty());
    EXPECT_TRUE(message.actual.velocities.empty());
  }
}

// No info source is set here, so the goal has no status to publish during the 200 ms move. It must
// still succeed, with no feedback rather than empty messages.
TEST_F(FollowJointTrajectoryTest, AnArmThatReportsNoStatusStillEndsTheGoal) {
  Machine().SetDelay(Hook::MyMoveIt, 200ms);
  ASSERT_TRUE(StartSpinning());
  auto goal = Send(RampGoal(0.2, 0.5));
  const auto result = goal->WaitResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(goal->feedback.Count(), 0u);
}

// The first goal takes the stored configuration and leaves the pointer null; the second finds none
// and moves without it.
TEST_F(FollowJointTrajectoryTest, AStoredForceConfigurationAppliesToOneGoal) {
  ASSERT_TRUE(StartSpinning());
  auto config = std::make_shared<RosCommunication::ForceConfig>();
  config->mode = 1;
  config->dir = 2;
  config->force = 10.0F;
  // Stored and loaded atomically because the goal runs on its own thread and shares this pointer
  // with the test.
  std::atomic_store(&node_->force_config_, config);

  ASSERT_TRUE(Send(RampGoal(0.2, 0.5))->WaitResult());
  EXPECT_EQ(CountLines(log_, "force type is: 1"), 1);
  EXPECT_FALSE(std::atomic_load(&node_->force_config_));
  // Without this the first goal's "force type is: " line would still be counted against the second
  // goal.
  log_.Clear();
  const auto second = Send(RampGoal(0.2, 0.5))->WaitResult();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code, ResultCode::SUCCEEDED);
  EXPECT_EQ(CountLines(log_, "no need force config"), 1);
  EXPECT_EQ(CountLines(log_, "force type is: "), 0);
}

// Reads back the YAML file written for the goal and compares names, positions and time with what
// was sent.
TEST_F(FollowJointTrajectoryTest, TheGoalDumpParsesBackToTheGoal) {
  ASSERT_TRUE(StartSpinning());
  const FollowJointTrajectory::Goal goal = RampGoal(0.2, 0.5, 3);
  ASSERT_TRUE(Send(goal)->WaitResult());

  std::vector<std::filesystem::path> dumps;
  for (const auto& entry :
       std::filesystem::directory_iterator(sandbox_.SaveInputPath() / "move_it")) {
    dumps.push_back(entry.path() / "move_it.yaml");
  }
  // One goal leaves one directory under move_it; a missing or extra one stops the test before a
  // file is opened.
  ASSERT_EQ(dumps.size(), 1u);
  const YAML::Node dump = YAML::LoadFile(dumps[0].string());
  ASSERT_TRUE(dump.IsMap());
  EXPECT_EQ(dump["trajectory"]["joint_names"].as<std::vector<std::string>>(),
            goal.trajectory.joint_names);
  ASSERT_EQ(dump["trajectory"]["points"].size(), 3u);
  // The doubles are compared exactly, so the dump has to write enough digits to restore each
  // value. Index 2 is the last of the three points.
  EXPECT_EQ(dump["trajectory"]["points"][2]["positions"].as<std::vector<double>>(),
            goal.trajectory.points[2].positions);
  EXPECT_EQ(dump["trajectory"]["points"][2]["time_from_start"]["nanosec"].as<uint32_t>(),
            goal.trajectory.points[2].time_from_start.nanosec);
}

// A ROS 2 action consists of two topics and three services below its name and "_action". Clients
// find the server by these full names, so a changed name or namespace would leave them without
// one.
TEST_F(FollowJointTrajectoryTest, TheGraphListsTheActionUnderItsName) {
  ASSERT_TRUE(StartSpinning());
  const auto topics = node_->get_topic_names_and_types();
  for (const char* topic : {"/robot/follow_joint_trajectory/_action/feedback",
                            "/robot/follow_joint_trajectory/_action/status"}) {
    EXPECT_TRUE(topics.count(topic)) << topic;
  }
  const auto services = node_->get_service_names_and_types();
  for (const char* service : {"/robot/follow_joint_trajectory/_action/send_goal",
                              "/robot/follow_joint_trajectory/_action/cancel_goal",
                              "/robot/follow_joint_trajectory/_action/get_result"}) {
    EXPECT_TRUE(services.count(service)) << service;
  }
}

}  // namespace
}  // namespace node_test
