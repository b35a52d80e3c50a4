// Every motion path of the driver on the real-arm path beside the trajectory goals, each to its
// end and under one fault: the joint-move service, the continuous-control topic, the Cartesian
// jog, the force point-to-point move, hand guiding, the controller's TCP links dropping while
// its UDP stream goes on, and a start-up that fails after the arm was powered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dds_test_support.h"
#include "real_arm_case.h"
#include "support/ros_session.h"
#include "support/wait_until.h"

namespace real_arm_test {
namespace {

using ::testing::IsEmpty;
using ResultCode = rclcpp_action::ResultCode;
using SystemClock = std::chrono::system_clock;
constexpr auto kRt = kelmon_test::Channel::rt;

// The YAML text of a Cartesian force move pressing 5 N along z.
constexpr char kForceParas[] =
    "cat_stiff: [500, 500, 500, 50, 50, 50]\ncat_force: [0, 0, 5, 0, 0, 0]\n";

JointPositions Shifted(const JointPositions& joints, double by) {
  JointPositions shifted = joints;
  for (double& q : shifted) q += by;
  return shifted;
}

// ---- The joint-move service -----------------------------------------------------------------

using RealArmJointMove = RealArmCase;

TEST_F(RealArmJointMove, ReachesItsTargetAndAnEStopDuringItEndsItAtOnce) {
  ASSERT_EQ(client().MoveJ(kTarget, 1.0, kGoalWait), std::optional<int32_t>(0));
  EXPECT_LT(Distance(PlantJoints(), kTarget), 1e-3);

  // A slow move back, stopped part-way.
  const std::size_t sent = fake().commands().size();
  std::future<std::optional<int32_t>> move =
      std::async(std::launch::async, [this] { return client().MoveJ(kStart, 0.05, kGoalWait); });
  ASSERT_TRUE(fake().waitForCommands(sent + 200, kGoalWait));
  ASSERT_EQ(client().EStop(true, kAnswerWait), std::optional<bool>(true));
  const SystemClock::time_point answered = SystemClock::now();

  EXPECT_EQ(move.get(), std::optional<int32_t>(-1));
  EXPECT_LE(CommandsSentAfter(answered), 1u);
  EXPECT_EQ(CommandsSentAfterItsStop(), 0u);
  EXPECT_GT(Distance(PlantJoints(), kStart), 0.05);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
  ASSERT_EQ(client().EStop(false, kAnswerWait), std::optional<bool>(true));
}

// ---- The continuous-control topic -----------------------------------------------------------

class RealArmStream : public RealArmCase {
 protected:
  // Switches continuous mode on and waits until its loop runs.
  void StartStream() {
    ASSERT_EQ(client().ContinuousMode(true, kAnswerWait), std::optional<bool>(true));
    ASSERT_TRUE(driver().WaitForLog("stream start", kGoalWait));
  }
  // Targets every 10 ms for `seconds`, from `from` by `by` on every joint, on a smooth profile.
  void StreamRamp(const JointPositions& from, double by, double seconds) {
    const auto start = Clock::now();
    const int steps = static_cast<int>(seconds * 100);
    for (int k = 1; k <= steps; ++k) {
      const double blend = 0.5 * (1.0 - std::cos(M_PI * k / steps));
      client().StreamTarget(Shifted(from, by * blend));
      std::this_thread::sleep_until(start + k * std::chrono::milliseconds(10));
    }
  }
};

TEST_F(RealArmStream, FollowsTheTopicForTwoSecondsAndEndsWhenSwitchedOff) {
  StartStream();
  const JointPositions from = PlantJoints();
  const JointPositions to = Shifted(from, 0.2);
  StreamRamp(from, 0.2, 2.0);
  // The last target stays the stream's command: the plant settles on it.
  EXPECT_TRUE(
      test_support::WaitUntil([&] { return Distance(PlantJoints(), to) < 1e-3; }, kGoalWait));

  // Off ends the stream (the answer stays "failed.", as it always was).
  ASSERT_EQ(client().ContinuousMode(false, kAnswerWait), std::optional<bool>(false));
  ASSERT_TRUE(driver().WaitForLog("stream ended, stop request", kGoalWait));
  EXPECT_EQ(CommandsSentAfterItsStop(), 0u);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
}

// (That no stale state is published meanwhile the machine's own tests show: here the joint
// states already on their way over DDS cannot be told from made-up ones.)
TEST_F(RealArmStream, ALostStateStreamEndsItAndTheJointStatesComeBackWithIt) {
  StartStream();
  StreamRamp(PlantJoints(), 0.05, 0.5);
  fake().setSilent(true);

  ASSERT_TRUE(
      driver().WaitForLog("rt state lost: 101 cycles in a row without a state packet", kGoalWait));
  ASSERT_TRUE(driver().WaitForLog("stream ended, state lost", kGoalWait));

  const std::size_t states = client().JointStateCount();
  fake().setSilent(false);
  EXPECT_TRUE(
      test_support::WaitUntil([&] { return client().JointStateCount() > states + 50; }, kGoalWait));
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
}

// ---- The Cartesian jog ----------------------------------------------------------------------

using RealArmJog = RealArmCase;

TEST_F(RealArmJog, MovesTheToolAndADroppedLinkEndsTheJog) {
  ASSERT_EQ(client().Jog(0, 0, 1, kGoalWait), std::optional<int32_t>(1));
  // The jog's last command ends 1 m up (z of the pose); the fake's reader may take it in after
  // the answer on a loaded machine.
  const auto ends_one_metre_up = [&] {
    const std::vector<kelmon_test::ReceivedCommand> commands = fake().commands();
    return !commands.empty() && commands.back().cartesian &&
           std::fabs(commands.back().values[11] - 1.0) < 1e-3;
  };
  EXPECT_TRUE(test_support::WaitUntil(ends_one_metre_up, kAnswerWait));
  EXPECT_THAT(fake().commandViolations(), IsEmpty());

  // Another metre from there; the links drop part-way while the state stream goes on.
  const std::size_t sent = fake().commands().size();
  std::future<std::optional<int32_t>> jog =
      std::async(std::launch::async, [this] { return client().Jog(0, 0, 1, kGoalWait); });
  ASSERT_TRUE(fake().waitForCommands(sent + 100, kGoalWait));
  fake().cutLinks(true);

  EXPECT_EQ(jog.get(), std::optional<int32_t>(0));
  EXPECT_TRUE(driver().WaitForLog("controller link lost", kAnswerWait));
  EXPECT_LT(fake().commands().back().values[11], 1.9);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
  // The library reconnects on its own.
  ASSERT_TRUE(driver().WaitForLog("controller link up", kGoalWait, 2));
}

// ---- The force point-to-point move ----------------------------------------------------------

using RealArmForceMove = RealArmCase;

TEST_F(RealArmForceMove, PressesWithTheSensorStreamingAndAnEStopEndsTheRamp) {
  ASSERT_EQ(client().ForceMove(kForceParas, kGoalWait), std::optional<bool>(true));
  // The driver's log is written behind its work.
  EXPECT_TRUE(driver().WaitForLog("desire force ", kGoalWait, 10));
  EXPECT_EQ(driver().LogCount("desire force "), 10u);
  EXPECT_FALSE(force_control().record().started);

  const std::size_t ramps = driver().LogCount("desire force ");
  std::future<std::optional<bool>> press =
      std::async(std::launch::async, [this] { return client().ForceMove(kForceParas, kGoalWait); });
  ASSERT_TRUE(driver().WaitForLog("desire force ", kGoalWait, ramps + 2));
  ASSERT_EQ(client().EStop(true, kAnswerWait), std::optional<bool>(true));

  EXPECT_EQ(press.get(), std::optional<bool>(false));
  EXPECT_LT(driver().LogCount("desire force "), ramps + 10);
  EXPECT_FALSE(force_control().record().started);
  EXPECT_FALSE(force_control().record().monitor);
  ASSERT_EQ(client().EStop(false, kAnswerWait), std::optional<bool>(true));
}

// ---- Hand guiding -----------------------------------------------------------------------------

using RealArmHandGuiding = RealArmCase;

TEST_F(RealArmHandGuiding, RefusesEveryMotionUntilASwitchOffIsAccepted) {
  ASSERT_EQ(client().Drag(true, kAnswerWait), std::optional<bool>(true));
  EXPECT_EQ(arm().power(), "off");
  const std::size_t requests = fake().requests().size();
  const std::size_t power_ons = controller().Requests("sys.power.on");
  const std::size_t starts = controller().Requests("start_move", kRt);
  const std::size_t commands = fake().commands().size();

  const std::shared_ptr<GoalRun> goal = SendGoalTo(kTarget);
  EXPECT_EQ(ResultOf(*goal).code, ResultCode::ABORTED);
  EXPECT_EQ(client().MoveJ(kTarget, 1.0, kGoalWait), std::optional<int32_t>(-1));
  EXPECT_EQ(controller().Requests("sys.power.on"), power_ons);
  EXPECT_EQ(controller().Requests("start_move", kRt), starts);
  EXPECT_EQ(fake().commands().size(), commands);
  EXPECT_EQ(arm().power(), "off");
  EXPECT_TRUE(driver().WaitForLog("move it refused, hand guiding on", kAnswerWait));

  // A switch-off the controller refuses leaves hand guiding on, and the motions refused.
  fake().script("c", "sys.drag", kelmon_test::Script::value(-515));
  EXPECT_EQ(client().Drag(false, kAnswerWait), std::optional<bool>(false));
  EXPECT_EQ(client().MoveJ(kTarget, 1.0, kGoalWait), std::optional<int32_t>(-1));
  EXPECT_EQ(arm().power(), "off");
  EXPECT_EQ(controller().Requests("start_move", kRt), starts);
  EXPECT_EQ(controller().Requests("sys.power.on"), power_ons);
  EXPECT_GT(fake().requests().size(), requests);  // the refused switch-off

  fake().script("c", "sys.drag", kelmon_test::Script::value(0));
  ASSERT_EQ(client().Drag(false, kAnswerWait), std::optional<bool>(true));
  // TearDown's goal moves again.
}

// ---- The TCP links drop while the UDP stream goes on ------------------------------------------

class RealArmLinksCut : public RealArmCase, public ::testing::WithParamInterface<bool> {};

TEST_P(RealArmLinksCut, AbortsTheGoalAtOnceWithoutASettlingMoveOrARetry) {
  const bool reconnections = GetParam();
  const std::shared_ptr<GoalRun> run = SendGoalAndWaitForItsLoop(kTarget, 3.0);
  ASSERT_NE(run, nullptr);
  const std::size_t first_moves = driver().LogCount("arm move it first move j");
  const std::size_t settling = driver().LogCount("arm move it settling move j");
  const std::size_t starts = controller().Requests("start_move", kRt);

  fake().cutLinks(reconnections);
  const GoalRun::Result result = ResultOf(*run);
  const SystemClock::time_point ended = SystemClock::now();

  EXPECT_EQ(result.code, ResultCode::ABORTED);
  EXPECT_TRUE(driver().WaitForLog("controller link lost", kAnswerWait));
  // The loop's commands stopped: none after the result, far short of the trajectory's end.
  EXPECT_EQ(CommandsSentAfter(ended), 0u);
  const auto motions = controller().Motions();
  ASSERT_GE(motions.size(), 2u);
  EXPECT_LT(motions.back().size(), 2500u);
  EXPECT_GT(Distance(PlantJoints(), kTarget), 0.05);
  EXPECT_EQ(driver().LogCount("arm move it settling move j"), settling);
  EXPECT_EQ(driver().LogCount("arm move it first move j"), first_moves);
  EXPECT_EQ(controller().Requests("start_move", kRt), starts);
  EXPECT_EQ(driver().LogCount("move it success"), 0u);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());

  if (!reconnections) fake().listenAgain();
  // The library reconnects on its own; TearDown's goal moves again.
  ASSERT_TRUE(driver().WaitForLog("controller link up", kGoalWait, 2));
}

INSTANTIATE_TEST_SUITE_P(Reconnections, RealArmLinksCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Accepted" : "Refused";
                         });

// ---- A start-up that fails after the arm was powered ------------------------------------------

// The sensor's port does not exist: the node's start-up fails after the machine's, and the arm
// it had powered is switched off before the process ends.
TEST(RealArmStartUp, AFailedNodeStartLeavesTheArmUnpowered) {
  const dds_test::DomainLease domain;
  ArmController controller(kStart);
  DriverProcess driver(controller.fake(), "/nonexistent/vardek_sensor", std::chrono::seconds(60));
  driver.Start();
  ASSERT_TRUE(driver.WaitForLog("start up failed, motor power switched off", kGoalWait))
      << driver.Log();
  // The process ends by itself: a SIGINT could overtake the failed start's own exit.
  const test_support::ChildResult result = driver.Wait();
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.interrupted);
  EXPECT_EQ(result.exit_code, 255) << result.out;
  EXPECT_EQ(controller.arm().power(), "off");
  EXPECT_GT(controller.Requests("sys.power.on"), 0u);
}

}  // namespace
}  // namespace real_arm_test
