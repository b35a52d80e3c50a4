// What reaches a running motion, end to end: hand guiding switched on or off beside a goal, or
// on beside a stream, is refused and the motion plays on untouched; SIGINT stops a joint move or a
// stream at once and the driver ends cleanly; an e-stop pressed and released in the pause before
// the settling move ends the goal with neither that move nor a retry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "real_arm_case.h"
#include "support/wait_until.h"

namespace real_arm_test {
namespace {

using ::testing::IsEmpty;
using ResultCode = rclcpp_action::ResultCode;
using SystemClock = std::chrono::system_clock;
constexpr auto kRealTimeLink = kelmon_test::Channel::rt;

// The line of the abort a stop makes: the running motion has ended when it is logged.
constexpr char kStopAborted[] = "stop aborted the real-time motion";

class RealArmStops : public RealArmCase {
 protected:
  // Requests of hand guiding's switch, on either link.
  std::size_t DragSwitches() {
    std::size_t switches = 0;
    for (const char* name : {"sys.drag", "eci.drag"}) {
      switches += controller().Requests(name) + controller().Requests(name, kRealTimeLink);
    }
    return switches;
  }

  // Switches continuous mode on and waits until its loop runs and has sent 100 commands.
  void StartStream() {
    const std::size_t sent = fake().commands().size();
    ASSERT_EQ(client().ContinuousMode(true, kAnswerWait), std::optional<bool>(true));
    ASSERT_TRUE(driver().WaitForLog("stream start", kGoalWait));
    ASSERT_TRUE(fake().waitForCommands(sent + 100, kGoalWait));
  }

  // A SIGINT while a motion runs: the driver's stop aborts it, and the driver ends 0.
  void ExpectInterruptStopsTheMotion() {
    const test_support::ChildResult result = Interrupt();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find(kStopAborted), std::string::npos) << result.out;
  }
};

// Hand guiding switched on or off 1 s into a 3 s goal: refused, and the goal plays on as it
// was, with no recovery request beside it and no second move to its first point: three motions,
// the loop's whole.
class RealArmDragMidGoal : public RealArmStops, public ::testing::WithParamInterface<bool> {
 protected:
  // Requests of the recovery a reset runs, on the main link.
  std::size_t RecoveryRequests() {
    std::size_t requests = 0;
    for (const char* name :
         {"user_log.query", "rsc.emer_stop.reset", "sys.servo.clear_alarm", "sys.power.on"}) {
      requests += controller().Requests(name);
    }
    return requests;
  }
};

TEST_P(RealArmDragMidGoal, IsRefusedAndTheGoalPlaysOn) {
  const bool on = GetParam();
  const std::size_t motions = MotionCount();
  const std::shared_ptr<GoalRun> run = SendGoalAndWaitForItsLoop(kTarget, 3.0, 1000);
  ASSERT_NE(run, nullptr);
  const std::size_t switches = DragSwitches();
  const std::size_t recoveries = RecoveryRequests();

  EXPECT_EQ(client().Drag(on, kAnswerWait), std::optional<bool>(false));
  const GoalRun::Result result = ResultOf(*run);

  EXPECT_EQ(result.code, ResultCode::SUCCEEDED);
  EXPECT_TRUE(driver().WaitForLog(on ? "hand guiding refused, a motion is running"
                                     : "hand guiding off refused, a motion is running",
                                  kAnswerWait));
  EXPECT_EQ(DragSwitches(), switches);
  EXPECT_EQ(RecoveryRequests(), recoveries);
  EXPECT_EQ(driver().LogCount("arm move it first move j"), 1u);
  EXPECT_EQ(driver().LogCount(kStopAborted), 0u);
  const auto played = controller().Motions();
  ASSERT_EQ(played.size(), motions + 3);  // the first move, the loop, the settling move
  EXPECT_GE(played[motions + 1].size(), 3000u);
  EXPECT_LT(Distance(PlantJoints(), kTarget), 1e-3);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Switch, RealArmDragMidGoal, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// The same during a stream: refused, and the stream's loop goes on until continuous mode off.
TEST_F(RealArmStops, HandGuidingAskedDuringAStreamIsRefusedAndTheStreamGoesOn) {
  StartStream();
  const std::size_t motions = MotionCount();
  const std::size_t switches = DragSwitches();

  EXPECT_EQ(client().Drag(true, kAnswerWait), std::optional<bool>(false));

  EXPECT_TRUE(driver().WaitForLog("hand guiding refused, a motion is running", kAnswerWait));
  const std::size_t sent = fake().commands().size();
  EXPECT_TRUE(fake().waitForCommands(sent + 100, kGoalWait));
  EXPECT_EQ(MotionCount(), motions);
  EXPECT_EQ(DragSwitches(), switches);
  EXPECT_EQ(driver().LogCount("stream ended"), 0u);
  ASSERT_EQ(client().ContinuousMode(false, kAnswerWait), std::optional<bool>(false));
  ASSERT_TRUE(driver().WaitForLog("stream ended, stop request", kGoalWait));
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
}

// A joint move that would take about 10 s.
TEST_F(RealArmStops, SigintDuringASlowJointMoveStopsItAndTheDriverEndsCleanly) {
  const std::size_t sent = fake().commands().size();
  std::future<std::optional<int32_t>> move =
      std::async(std::launch::async, [this] { return client().MoveJ(kTarget, 0.05, kAnswerWait); });
  ASSERT_TRUE(fake().waitForCommands(sent + 200, kGoalWait));

  ExpectInterruptStopsTheMotion();

  EXPECT_EQ(move.get(), std::optional<int32_t>(-1));  // answered: the move failed
  EXPECT_GT(Distance(PlantJoints(), kTarget), 0.05);
}

TEST_F(RealArmStops, SigintDuringAStreamStopsItAndTheDriverEndsCleanly) {
  StartStream();
  ExpectInterruptStopsTheMotion();
}

// The held joint read is the settling move's: the e-stop comes and goes before its answer.
TEST_F(RealArmStops, AnEStopPulsedBeforeTheSettlingMoveAbortsTheGoalWithoutItOrARetry) {
  // Shared with the script, which outlives the case's body.
  auto armed = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<std::promise<Json::Value>>();
  fake().script("g", "sys.rt.jnt_pos",
                kelmon_test::Script::handle(
                    [this, armed, held](const Json::Value&,
                                        const Json::Value& id) -> std::optional<Json::Value> {
                      if (armed->exchange(false)) {
                        held->set_value(id);
                        return std::nullopt;
                      }
                      Json::Value joints(Json::arrayValue);
                      for (double q : PlantJoints()) joints.append(q);
                      return joints;
                    }));
  const std::size_t motions = MotionCount();
  const std::shared_ptr<GoalRun> run = SendGoalAndWaitForItsLoop(kTarget, 1.0, 100);
  ASSERT_NE(run, nullptr);
  armed->store(true);
  std::future<Json::Value> id = held->get_future();
  ASSERT_EQ(id.wait_for(kGoalWait), std::future_status::ready);

  ASSERT_EQ(client().EStop(true, kAnswerWait), std::optional<bool>(true));
  ASSERT_EQ(client().EStop(false, kAnswerWait), std::optional<bool>(true));
  Json::Value reply;
  for (double q : PlantJoints()) reply["g"]["sys.rt.jnt_pos"].append(q);
  reply["id"] = id.get();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  fake().sendRaw(Json::writeString(writer, reply) + "\r");

  const GoalRun::Result result = ResultOf(*run);
  EXPECT_EQ(result.code, ResultCode::ABORTED);
  EXPECT_TRUE(driver().WaitForLog(
      "arm move it settling move j not started, e stop since the operation began", kAnswerWait));
  EXPECT_EQ(MotionCount(), motions + 2);  // the first move and the loop
  EXPECT_EQ(driver().LogCount("arm move it first move j"), 1u);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
}

}  // namespace
}  // namespace real_arm_test
