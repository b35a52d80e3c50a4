/*
 * Runs a driver process against a fake controller and gives end-to-end cases their common steps. A
 * case starts the driver, sends goals from the plant's current joints, waits with bounds for
 * requests, log lines or results, and may interrupt the driver early. That interruption is
 * remembered in a flag, which makes the tear-down skip its final goal and the stopping of the
 * driver. Late commands are counted from the motions the controller recorded, compared with a
 * moment in time.
 */
#include "real_arm_case.h"

#include <gmock/gmock.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <thread>

namespace real_arm_test {

// Each joint differs by 0.4 between the two poses, so a goal from one to the other moves all six.
const JointPositions kStart = {0.1, -0.3, 0.4, -0.2, 0.5, 0.0};
const JointPositions kTarget = {0.5, 0.1, 0.0, 0.2, 0.1, 0.4};

namespace {

// The plant's joints and the goal's last point.
constexpr double kAtTarget = 1e-3;

}  // namespace

void RealArmCase::SetUp() { ASSERT_TRUE(system_.StartDriver()) << driver().Log(); }

void RealArmCase::TearDown() {
  // GoogleTest calls TearDown even when SetUp failed; with no driver process there is nothing to
  // check or stop.
  if (driver().Pid() == 0) return;
  if (stopped_) {
    EXPECT_THAT(fake().commandViolations(), ::testing::IsEmpty());
    return;
  }
  // The driver keeps serving whatever the case did to it, and ends cleanly; the controller saw
  // no command it would refuse (a jump included) in the whole case.
  ExpectGoalSucceeds(kStart);
  EXPECT_THAT(fake().commandViolations(), ::testing::IsEmpty());
  const test_support::ChildResult result = system_.StopDriver();
  EXPECT_FALSE(result.timed_out);
  EXPECT_TRUE(result.interrupted);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  if (HasFailure()) {
    std::cerr << "driver's log (its end):\n"
              << result.out.substr(result.out.size() > 60000 ? result.out.size() - 60000 : 0)
              << "\n"
              << result.err;
  }
}

std::shared_ptr<GoalRun> RealArmCase::SendGoalTo(const JointPositions& target, double seconds) {
  return client().SendGoal(JointGoal(PlantJoints(), target, seconds));
}

std::size_t RealArmCase::MotionCount() { return system_.controller().Motions().size(); }

std::shared_ptr<GoalRun> RealArmCase::SendGoalAndWaitForItsLoop(const JointPositions& target,
                                                                double seconds,
                                                                std::size_t commands) {
  // The attempt's first motion moves to the first point; the trajectory is the next, the
  // second "start_move" from now on.
  constexpr auto kRt = kelmon_test::Channel::rt;
  // Uses up start_move requests already noted, so that the two waits below count only new ones.
  while (fake().waitForRequest("start_move", std::chrono::milliseconds(0), kRt)) {
  }
  std::shared_ptr<GoalRun> run = SendGoalTo(target, seconds);
  // The command count is read only after the second start_move is seen: with 1000 commands
  // recorded by then and 300 asked for, the wait ends at 1300.
  const bool plays = fake().waitForRequest("start_move", kGoalWait, kRt) &&
                     fake().waitForRequest("start_move", kGoalWait, kRt) &&
                     fake().waitForCommands(fake().commands().size() + commands, kGoalWait);
  if (plays) return run;
  ADD_FAILURE() << "the goal's trajectory does not play on the loop";
  return nullptr;
}

GoalRun::Result RealArmCase::ResultOf(GoalRun& run) {
  std::optional<GoalRun::Result> result = run.WaitResult(kGoalWait);
  if (!result) {
    // The empty result returned after this carries a null pointer, which ExpectGoalSucceeds checks
    // before it reads the error code.
    ADD_FAILURE() << "no result";
    return {};
  }
  return *result;
}

bool RealArmCase::WaitForTheButtonSeen() {
  return driver().WaitForLog("controller e stop seen in its state packets", kAnswerWait) &&
         driver().WaitForLog("controller e stop seen in its log notification", kAnswerWait) &&
         WaitForThePressEntryRead() &&
         driver().WaitForLog("controller e stop seen in its power state", kAnswerWait);
}

bool RealArmCase::WaitForThePressEntryRead() {
  return driver().WaitForLog("controller e stop seen in a new entry of its log", kAnswerWait);
}

void RealArmCase::ExpectGoalSucceeds(const JointPositions& target) {
  const std::shared_ptr<GoalRun> run = SendGoalTo(target);
  ASSERT_TRUE(run->WaitAccepted(kAnswerWait));
  const GoalRun::Result result = ResultOf(*run);
  ASSERT_NE(result.result, nullptr);
  EXPECT_EQ(result.code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(result.result->error_code, 0);
  EXPECT_LT(Distance(PlantJoints(), target), kAtTarget);
}

test_support::ChildResult RealArmCase::Interrupt() {
  stopped_ = true;
  EXPECT_EQ(::kill(driver().Pid(), SIGINT), 0);
  return driver().Wait();
}

std::size_t RealArmCase::CommandsSentAfter(std::chrono::system_clock::time_point time) {
  std::this_thread::sleep_until(time + kLateCommandWindow);
  EXPECT_TRUE(fake().waitForIntake(kAnswerWait));
  std::size_t after = 0;
  for (const auto& motion : system_.controller().Motions()) {
    // Ids are compared within one motion. If ids 1 to 3 arrived by the given time and 4 and 5
    // later, last_before is 3 and two count; a motion with none by then keeps 0, so its ids from 1
    // up all count.
    std::uint64_t last_before = 0;
    for (const kelmon_test::ReceivedCommand& command : motion) {
      if (command.arrived <= time) last_before = std::max(last_before, command.id);
    }
    after += static_cast<std::size_t>(
        std::count_if(motion.begin(), motion.end(),
                      [last_before](const auto& command) { return command.id > last_before; }));
  }
  return after;
}

std::size_t RealArmCase::CommandsSentAfterItsStop() {
  const std::optional<std::chrono::system_clock::time_point> stopped =
      controller().LastMotionStopTime();
  if (!stopped) {
    ADD_FAILURE() << "the last motion got no \"stop_move\"";
    return 0;
  }
  return CommandsSentAfter(*stopped);
}

}  // namespace real_arm_test
