// Trajectory goals through the driver on the real-arm path: to their end, canceled, ended by
// the e-stop or the controller's e-stop button, and cut off by a network outage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "real_arm_case.h"
#include "support/wait_until.h"

namespace real_arm_test {
namespace {

using ::testing::IsEmpty;
using ResultCode = rclcpp_action::ResultCode;

// The largest joint step between two consecutive commands of `commands`.
double LargestStep(const std::vector<kelmon_test::ReceivedCommand>& commands) {
  double largest = 0.0;
  for (std::size_t k = 1; k < commands.size(); ++k) {
    largest = std::max(largest, Distance(commands[k].values, commands[k - 1].values));
  }
  return largest;
}

using RealArmGoal = RealArmCase;

TEST_F(RealArmGoal, PlaysToItsLastPointWithFeedbackAndJointStatesFollowingThePlant) {
  const std::shared_ptr<GoalRun> run = SendGoalTo(kTarget);
  ASSERT_TRUE(run->WaitAccepted(kAnswerWait));
  const GoalRun::Result result = ResultOf(*run);
  ASSERT_NE(result.result, nullptr);
  EXPECT_EQ(result.code, ResultCode::SUCCEEDED);
  EXPECT_EQ(result.result->error_code, 0);
  EXPECT_LT(Distance(PlantJoints(), kTarget), 1e-3);
  EXPECT_GT(run->FeedbackCount(), 0u);

  // The trajectory played on the loop, one command per state packet.
  const auto motions = controller().Motions();
  ASSERT_GE(motions.size(), 2u);
  EXPECT_GE(motions[1].size(), 1500u);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
  EXPECT_EQ(CommandsSentAfterItsStop(), 0u);

  EXPECT_TRUE(test_support::WaitUntil(
      [&] {
        const auto state = client().LastJointState();
        return state && Distance(state->position, PlantJoints()) < 1e-6;
      },
      kAnswerWait));
}

TEST_F(RealArmGoal, CanceledAtItsFirstFeedbackStopsWithinAFewSteps) {
  const std::shared_ptr<GoalRun> run = SendGoalTo(kTarget);
  ASSERT_TRUE(run->WaitFeedback(1, kGoalWait));
  const std::optional<int8_t> answer = client().Cancel(*run, kAnswerWait);
  const JointPositions at_answer = PlantJoints();
  const std::size_t starts_at_answer =
      controller().Requests("start_move", kelmon_test::Channel::rt);
  ASSERT_EQ(answer, std::optional<int8_t>(0));

  const GoalRun::Result result = ResultOf(*run);
  ASSERT_NE(result.result, nullptr);
  EXPECT_EQ(result.code, ResultCode::CANCELED);
  EXPECT_EQ(result.result->error_code, -1);
  EXPECT_EQ(result.result->error_string, "cancle succeess");

  // Only the commands in flight move the plant on: at most five of the trajectory's steps.
  double step = 0.0;
  for (const auto& motion : controller().Motions()) step = std::max(step, LargestStep(motion));
  EXPECT_LE(Distance(PlantJoints(), at_answer), 5 * step + 1e-9);
  // No settling move follows a cancel.
  EXPECT_EQ(controller().Requests("start_move", kelmon_test::Channel::rt), starts_at_answer);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
}

using RealArmEStop = RealArmCase;

TEST_F(RealArmEStop, EndsTheMotionHoldsTheArmUnpoweredAndTheNextGoalRecoversIt) {
  const std::shared_ptr<GoalRun> run = SendGoalAndWaitForItsLoop(kTarget, 3.0);
  ASSERT_NE(run, nullptr);
  const std::size_t powered = controller().Requests("sys.power.on");
  const std::size_t resets = controller().Requests("rsc.emer_stop.reset");
  const std::size_t starts = controller().Requests("start_move", kelmon_test::Channel::rt);

  ASSERT_EQ(client().EStop(true, kAnswerWait), std::optional<bool>(true));
  const std::chrono::system_clock::time_point answered = std::chrono::system_clock::now();
  const GoalRun::Result result = ResultOf(*run);
  EXPECT_EQ(result.code, ResultCode::ABORTED);
  // The motion was aborted before the answer: at most the cycle under way sent after it, and
  // nothing after its "stop_move". (The fake's reader may take a backlog of commands after the
  // "stop_move" that followed them: the checker's grace judges those.)
  EXPECT_LE(CommandsSentAfter(answered), 1u);
  EXPECT_EQ(CommandsSentAfterItsStop(), 0u);
  EXPECT_EQ(controller().Requests("start_move", kelmon_test::Channel::rt), starts);

  // The controller's own emergency stop, its button pressed: a goal meanwhile is refused
  // before it commands anything, and nothing powers the arm or resets its stop.
  arm().pressEmergencyStopButton();
  const std::chrono::system_clock::time_point sent = std::chrono::system_clock::now();
  const std::shared_ptr<GoalRun> refused = SendGoalTo(kStart);
  const GoalRun::Result refusal = ResultOf(*refused);
  EXPECT_EQ(refusal.code, ResultCode::ABORTED);
  EXPECT_EQ(CommandsSentAfter(sent), 0u);
  EXPECT_EQ(controller().Requests("start_move", kelmon_test::Channel::rt), starts);
  EXPECT_EQ(controller().Requests("sys.power.on"), powered);
  EXPECT_EQ(controller().Requests("rsc.emer_stop.reset"), resets);
  EXPECT_EQ(arm().power(), "estop");

  // Released once the driver has seen the press, the first goal's reset recovers the
  // controller and powers the arm.
  ASSERT_TRUE(WaitForTheButtonSeen());
  arm().releaseEmergencyStopButton();
  ASSERT_EQ(client().EStop(false, kAnswerWait), std::optional<bool>(true));
  ExpectGoalSucceeds(kTarget);
  EXPECT_GT(controller().Requests("rsc.emer_stop.reset"), resets);
  EXPECT_GT(controller().Requests("sys.power.on"), powered);
  EXPECT_EQ(arm().power(), "on");
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
}

// The controller's e-stop button pressed while a goal plays and a second one waits, and
// released as soon as the running goal has ended, while the waiting one starts: both end,
// nothing undoes the e-stop or moves the arm after the press, and a goal sent after the release,
// once the driver has seen the press, recovers the controller and plays.
TEST_F(RealArmEStop, TheButtonEndsTheRunningAndTheWaitingGoalAndOnlyALaterOneRecovers) {
  const std::shared_ptr<GoalRun> running = SendGoalAndWaitForItsLoop(kTarget, 3.0);
  ASSERT_NE(running, nullptr);
  const std::shared_ptr<GoalRun> waiting = SendGoalTo(kStart);
  ASSERT_TRUE(waiting->WaitAccepted(kAnswerWait));
  const std::size_t resets = controller().Requests("rsc.emer_stop.reset");
  const std::size_t powered = controller().Requests("sys.power.on");
  const std::size_t starts = controller().Requests("start_move", kelmon_test::Channel::rt);

  arm().pressEmergencyStopButton();
  EXPECT_EQ(ResultOf(*running).code, ResultCode::ABORTED);
  arm().releaseEmergencyStopButton();
  EXPECT_EQ(ResultOf(*waiting).code, ResultCode::ABORTED);
  EXPECT_EQ(controller().Requests("rsc.emer_stop.reset"), resets);
  EXPECT_EQ(controller().Requests("sys.power.on"), powered);
  EXPECT_EQ(controller().Requests("start_move", kelmon_test::Channel::rt), starts);
  EXPECT_EQ(arm().power(), "estop");

  ASSERT_TRUE(WaitForTheButtonSeen());
  ExpectGoalSucceeds(kTarget);
  EXPECT_GT(controller().Requests("rsc.emer_stop.reset"), resets);
  EXPECT_EQ(arm().power(), "on");
}

using RealArmLinkLoss = RealArmCase;

TEST_F(RealArmLinkLoss, AbortsTheGoalKeepsServingAndMovesAgainOnceReconnected) {
  const std::shared_ptr<GoalRun> run = SendGoalAndWaitForItsLoop(kTarget, 3.0);
  ASSERT_NE(run, nullptr);
  const std::size_t first_moves = driver().LogCount("arm move it first move j");

  fake().cutNetwork();
  const std::optional<GoalRun::Result> result = run->WaitResult(kGoalWait);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->code, ResultCode::ABORTED);
  const std::chrono::system_clock::time_point ended = std::chrono::system_clock::now();
  // The lost link ended the motion at once, and no second attempt followed (the driver's log
  // is written behind its work).
  EXPECT_TRUE(driver().WaitForLog("arm move it ended by the lost controller link", kAnswerWait));
  EXPECT_TRUE(driver().WaitForLog("controller link lost", kAnswerWait));
  EXPECT_EQ(driver().LogCount("controller link lost"), 1u);
  EXPECT_EQ(driver().LogCount("arm move it ended by the lost controller link"), 1u);
  EXPECT_EQ(driver().LogCount("arm move it first move j"), first_moves);

  // The services that need no controller still answer.
  EXPECT_EQ(client().EStop(false, kAnswerWait), std::optional<bool>(true));
  EXPECT_TRUE(client().GetDH(kAnswerWait).has_value());
  EXPECT_LE(fake().lastSwallowedArrival(), ended);

  const std::size_t main_requests = fake().requests().size();
  fake().restoreNetwork();
  const std::chrono::system_clock::time_point restored = std::chrono::system_clock::now();
  // The library reconnects on its own: its status reads come again.
  ASSERT_TRUE(test_support::WaitUntil([&] { return fake().requests().size() > main_requests + 10; },
                                      kGoalWait));
  EXPECT_EQ(CommandsSentAfter(restored), 0u);
}

}  // namespace
}  // namespace real_arm_test
