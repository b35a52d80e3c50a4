// Doubts end a motion on the real-arm path as a failure: a joint move whose controller falls
// silent on UDP, and a force move whose controller goes into its own e-stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "real_arm_case.h"

namespace real_arm_test {
namespace {

using ::testing::IsEmpty;

// The driver's loop gives up after this many cycles without a packet; a few more may have been
// under way when the silence began.
constexpr std::size_t kSilentCycles = 100;
constexpr std::size_t kCyclesUnderWay = 50;

using RealArmDoubt = RealArmCase;

TEST_F(RealArmDoubt, AJointMoveAgainstAControllerSilentOnUdpFailsWithinAboutAHundredCycles) {
  JointPositions target = PlantJoints();
  target[0] += 0.8;
  const std::size_t starts = controller().Requests("start_move", kelmon_test::Channel::rt);
  const std::size_t sent = fake().commands().size();
  std::future<std::optional<int32_t>> move =
      std::async(std::launch::async, [&] { return client().MoveJ(target, 0.3, kGoalWait); });
  ASSERT_TRUE(fake().waitForCommands(sent + 200, kGoalWait));
  fake().setSilent(true);
  const auto silenced = std::chrono::system_clock::now();

  EXPECT_EQ(move.get(), std::optional<int32_t>(-1));
  EXPECT_LE(CommandsSentAfter(silenced), kSilentCycles + kCyclesUnderWay);
  EXPECT_EQ(controller().Requests("start_move", kelmon_test::Channel::rt), starts + 1);  // no retry
  EXPECT_GT(Distance(PlantJoints(), target), 0.1);
  EXPECT_THAT(fake().commandViolations(), IsEmpty());
  fake().setSilent(false);
}

// The YAML text of a Cartesian force move pressing 5 N along z.
constexpr char kPressDown[] =
    "cat_stiff: [500, 500, 500, 50, 50, 50]\ncat_force: [0, 0, 5, 0, 0, 0]\n";

TEST_F(RealArmDoubt, AForceMoveUnderAControllerEStopFailsWithForceControlStopped) {
  const std::size_t ramps = driver().LogCount("desire force ");
  const std::size_t stops = controller().Requests("eci.fc.stop");
  std::future<std::optional<bool>> press =
      std::async(std::launch::async, [this] { return client().ForceMove(kPressDown, kGoalWait); });
  ASSERT_TRUE(driver().WaitForLog("desire force ", kGoalWait, ramps + 2));
  arm().pressEmergencyStop();
  arm().addLogEntry({1001, "error", "2026-12-16 12:00:00", "emergency stop pressed", "release it"});

  EXPECT_EQ(press.get(), std::optional<bool>(false));
  EXPECT_GT(controller().Requests("eci.fc.stop"), stops);
  EXPECT_FALSE(force_control().record().started);
  EXPECT_TRUE(driver().WaitForLog("force p2p stopped, power state 2", kAnswerWait));
  EXPECT_LT(driver().LogCount("desire force "), ramps + 10);

  // The e-stop seen in its power state, the driver reads the press's log entry at once:
  // released, the first goal recovers the controller and plays.
  ASSERT_TRUE(WaitForThePressEntryRead());
  arm().releaseEmergencyStop();
  ExpectGoalSucceeds(kStart);
}

}  // namespace
}  // namespace real_arm_test
