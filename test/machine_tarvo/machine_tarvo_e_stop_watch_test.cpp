// The watch of the controller's e-stop on the real arm: what it reads while a press stands, so
// that the motion asked after the release recovers at its first try, and what that leaves
// counted when the controller's signs cannot be told apart.
#include <gmock/gmock.h>
#include <json/value.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <ostream>
#include <string>

#include "machine_tarvo_e_stop_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {
namespace {

using namespace std::chrono_literals;

// The motion asked after the release: a goal, a joint move or a Cartesian jog.
struct AfterReleaseCase {
  const char* name;
  std::function<bool(TestableMachineTarvo&)> move;
};

void PrintTo(const AfterReleaseCase& c, std::ostream* out) { *out << c.name; }

class HeldPressTest : public ControllerEStopTest,
                      public ::testing::WithParamInterface<AfterReleaseCase> {};

// The button pressed with all its signs and held while the watch reads the power state again and
// again, then released: the motion asked then recovers the controller and moves at once, and
// nothing recovered, powered or moved the arm before the release.
TEST_P(HeldPressTest, TheMotionAskedAfterTheReleaseRecoversAtItsFirstTry) {
  // The jog's start.
  arm_.setFlangePosture(Posture(0.4, -0.1, 0.5));
  const std::array<std::size_t, 3> before = Undoings();
  arm_.pressEmergencyStopButton();
  ASSERT_TRUE(WaitSeen({kPackets, kNotified, "a new entry of its log", "its power state"}));
  const std::size_t readings = MainRequests("g sys.power");
  ASSERT_TRUE(test_support::WaitUntil([&] { return MainRequests("g sys.power") >= readings + 20; }))
      << "the power state read while the button is held";
  EXPECT_EQ(Undoings(), before);
  EXPECT_TRUE(LoggedExactly(
      log_, spdlog::level::warn,
      "controller e stop seen in its state packets: first seen after the motions under way or "
      "waiting were asked for, which end without moving; a motion asked for now recovers the arm"));
  arm_.releaseEmergencyStopButton();

  EXPECT_TRUE(GetParam().move(machine()));
  EXPECT_EQ(MainRequests("c rsc.emer_stop.reset"), before[0] + 1);
  EXPECT_EQ(arm_.power(), "on");
}

INSTANTIATE_TEST_SUITE_P(
    Motions, HeldPressTest,
    ::testing::Values(AfterReleaseCase{"goal",
                                       [](TestableMachineTarvo& machine) {
                                         return machine.MoveIt(Stroke(0.0, 0.2));
                                       }},
                      AfterReleaseCase{"joint_move",
                                       [](TestableMachineTarvo& machine) {
                                         return machine.MoveJ(JointTarget(0.2));
                                       }},
                      AfterReleaseCase{"jog",
                                       [](TestableMachineTarvo& machine) {
                                         MachineBase::CatTrajectoryDiff diff;
                                         diff.translation = Eigen::Vector3d(0.0, 0.0, 0.01);
                                         return machine.MoveCat(diff);
                                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// A packet of a recovered press's flag read late, its fall not read before the button is pressed
// again with its power state alone (the flag stays up): the goal asked between the two is ended
// by the second press, which nothing took for the first.
TEST_F(ControllerEStopTest, APressAfterAnOldPacketsFlagIsNotTakenForIt) {
  arm_.pressEmergencyStopButton();
  ASSERT_TRUE(WaitSeen({kPackets, kNotified}));
  ASSERT_TRUE(WatchCaughtUp());
  arm_.releaseEmergencyStopButton();
  ASSERT_TRUE(machine_->MoveIt(Stroke(0.0, 0.2)));
  const uint64_t recovered = machine_->EStopGeneration();
  fake_.setStateErrors({kelmon_test::kEmergencyStopFlag});
  ASSERT_TRUE(WaitCounted(recovered));
  ASSERT_TRUE(WatchCaughtUp());

  ExpectAPowerOnlyPressEndsTheGoalAskedBefore();
  fake_.setStateErrors({});
}

// A recovery taken slowly: its "estop" lingers past the settle, a power reading meanwhile reads
// it, and it ends by itself. The button is then pressed again with its power state alone: the
// goal asked between the two is ended by that press, which nothing took for the linger.
TEST_F(ControllerEStopTest, APressAfterALingeringRecoveryIsNotTakenForIt) {
  arm_.pressEmergencyStopButton();
  ASSERT_TRUE(WaitSeen({kPackets, kNotified}));
  ASSERT_TRUE(WatchCaughtUp());
  arm_.releaseEmergencyStopButton();
  // Until ended below: however slow the machine, the power-on meets it.
  arm_.lingerEmergencyStopAfterRecovery(1h);
  const std::size_t recoveries = MainRequests("c rsc.emer_stop.reset");
  for (int attempt = 0; attempt < 3 && MainRequests("c rsc.emer_stop.reset") == recoveries;
       ++attempt) {
    EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2)));
  }
  ASSERT_GT(MainRequests("c rsc.emer_stop.reset"), recoveries) << "no recovery sent";
  EXPECT_FALSE(machine_->ArmSetPowerState(true));
  arm_.lingerEmergencyStopAfterRecovery(0ms);
  arm_.endEmergencyStopLinger();
  ASSERT_TRUE(test_support::WaitUntil([&] { return arm_.powerAnswer() != "estop"; }));
  ASSERT_TRUE(test_support::WaitUntil([&] {
    return !machine().e_stop_presses_.Watching().marked && machine().e_stop_watch_.CaughtUp();
  }));

  ExpectAPowerOnlyPressEndsTheGoalAskedBefore();
}

// Reads for what it sees, and no more: the watch with no periodic reads.
class QuietWatchTest : public ControllerEStopTest {
 protected:
  void SetUp() override {
    fake_.setPublication({kelmon_test::Publication::Pace::lockStep, {}, 5ms});
    ASSERT_TRUE(StartTrajectoryMachine({}, QuietWatch(ShortWaits())));
  }
};

// The button's four signs at once cost at most two reads of the log (one under way, one for
// what came meanwhile), and the press's entry is read.
TEST_F(QuietWatchTest, ABurstOfSignsCostsAtMostTwoLogReads) {
  const std::size_t reads = MainRequests("c user_log.query");
  arm_.pressEmergencyStopButton();
  ASSERT_TRUE(WaitSeen({kPackets, kNotified, "a new entry of its log"}));
  ASSERT_TRUE(WatchCaughtUp());

  EXPECT_LE(MainRequests("c user_log.query"), reads + 2);
  arm_.releaseEmergencyStopButton();
}

// A press seen in the power state, its log entry written once the watch has read for it, so that
// the work asked for after it reads the entry first: the entry counts a press of its own, since
// another press may have come in that e-stop state, and ends that work without undoing
// anything; the work after it recovers the controller and runs.
TEST_F(QuietWatchTest, ALogEntryReadAfterItsPressWasSeenCountsAgain) {
  const uint64_t asked = machine_->EStopGeneration();
  arm_.pressEmergencyStop();
  EXPECT_FALSE(machine_->ArmSetPowerState(true));
  ASSERT_TRUE(WaitCounted(asked));
  ASSERT_TRUE(WatchCaughtUp());
  arm_.addLogEntry(kEStopEntry);
  arm_.releaseEmergencyStop();
  const std::array<std::size_t, 3> before = Undoings();

  EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2)));
  EXPECT_EQ(Undoings(), before);
  EXPECT_TRUE(machine_->MoveIt(Stroke(0.0, 0.2)));
  EXPECT_EQ(arm_.power(), "on");
}

// The machine ends while the watch's read of the log waits for the controller: the end waits
// for that request's time-out, and the watch asks nothing more, then or meanwhile (one request at
// a time).
TEST_F(QuietWatchTest, TheMachinesEndWaitsOnlyForTheReadUnderWay) {
  const auto reads = [this] {
    return MainRequests("c user_log.query") + MainRequests("g sys.power");
  };
  const std::size_t before = reads();
  HeldReply log(fake_, "c", "user_log.query", [] { return Json::Value(-1); });
  log.Arm();
  arm_.pressEmergencyStopButton();
  ASSERT_TRUE(log.WaitHeld());
  ASSERT_TRUE(test_support::WaitUntil([&] { return reads() == before + 1; }));

  machine_.reset();
  EXPECT_EQ(reads(), before + 1);
  arm_.releaseEmergencyStopButton();
}

}  // namespace
}  // namespace machine_tarvo_test
