// The controller's own e-stop on the real arm: however the machine sees it, the work asked for
// before it (a trajectory waiting for the arm, a retry, the recovery after a cancel) ends with
// no recovery of the e-stop, no power-on and no motion, and the work asked for after it
// recovers the controller and runs.
#include <gmock/gmock.h>
#include <json/value.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "machine_tarvo_e_stop_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {
namespace {

using kelmon_test::FakeArm;
using kelmon_test::FakeController;
using namespace std::chrono_literals;

// ---- A trajectory asked for before the e-stop, waiting for the arm -----------------------------

// One way the controller shows its e-stop: pressed, then released before the waiting trajectory
// takes the arm. Some signs the machine sees on its own (it reads the state packets and takes
// the notifications all the time), the others only when it asks the controller.
struct SightingCase {
  const char* name;
  std::function<void(FakeController&, FakeArm&)> press;
  std::function<void(FakeController&, FakeArm&)> release;
  // Where the machine sees the press on its own, waited for before the release (with what its
  // watch reads for it): a sign that came after the work asked after the release would end
  // that work too.
  std::vector<const char*> seen;
};

void PrintTo(const SightingCase& c, std::ostream* out) { *out << c.name; }

class SightingTest : public ControllerEStopTest,
                     public ::testing::WithParamInterface<SightingCase> {};

TEST_P(SightingTest, EndsTheWaitingTrajectoryAndLetsTheNextOneRecover) {
  const SightingCase& c = GetParam();
  const uint64_t asked = machine_->EStopGeneration();
  const std::array<std::size_t, 3> before = Undoings();
  log_.Clear();
  c.press(fake_, arm_);
  ASSERT_TRUE(WaitSeen(c.seen));
  ASSERT_TRUE(WatchCaughtUp());
  c.release(fake_, arm_);

  EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2), asked));
  EXPECT_EQ(Undoings(), before);
  EXPECT_NE(machine_->EStopGeneration(), asked);

  // Asked for after the e-stop: its recovery resets the e-stop and powers the arm at once.
  EXPECT_TRUE(machine_->MoveIt(Stroke(0.0, 0.2)));
  EXPECT_GT(MainRequests("c rsc.emer_stop.reset"), before[0]);
  EXPECT_EQ(arm_.power(), "on");
  for (const double q : arm_.jointState().positions) EXPECT_NEAR(q, 0.2, 1e-3);
}

const auto kNothing = [](FakeController&, FakeArm&) {};

INSTANTIATE_TEST_SUITE_P(
    Ways, SightingTest,
    ::testing::Values(
        SightingCase{"the_state_packets_flag",
                     [](FakeController& fake, FakeArm&) {
                       fake.setStateErrors({kelmon_test::kEmergencyStopFlag});
                     },
                     [](FakeController& fake, FakeArm&) { fake.setStateErrors({}); },
                     {kPackets}},
        SightingCase{"the_log_notification",
                     [](FakeController& fake, FakeArm&) {
                       fake.logUser(kelmon_test::kEmergencyStopLogCode, "emergency stop pressed");
                     },
                     kNothing,
                     {kNotified}},
        SightingCase{"the_power_state",
                     [](FakeController&, FakeArm& arm) { arm.pressEmergencyStop(); },
                     [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStop(); },
                     {}},
        SightingCase{"a_new_log_entry",
                     [](FakeController&, FakeArm& arm) { arm.addLogEntry(kEStopEntry); },
                     kNothing,
                     {}},
        SightingCase{"the_button",
                     [](FakeController&, FakeArm& arm) { arm.pressEmergencyStopButton(); },
                     [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStopButton(); },
                     {kPackets, kNotified}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The retry after a loop that a fault ended ------------------------------------------------

// The e-stop is pressed and released while the power reading after the loop waits, which
// answers "on": the retry it would allow neither recovers nor powers nor moves the arm.
class RetryWindowTest : public ControllerEStopTest,
                        public ::testing::WithParamInterface<SightingCase> {};

TEST_P(RetryWindowTest, AllowsNoRetry) {
  const SightingCase& c = GetParam();
  std::future<bool> moved =
      std::async(std::launch::async, [&] { return machine_->MoveIt(Stroke(0.02, 0.5)); });
  ASSERT_TRUE(WaitForLoopCommands(100));
  HeldReply power(fake_, "g", "sys.power", [this] { return Json::Value(arm_.power()); });
  power.Arm();
  // A joint velocity limit ends the loop: a fault that allows a retry.
  ASSERT_TRUE(fake_.raiseMotionErrors({3}));
  ASSERT_TRUE(power.WaitHeld());
  const std::array<std::size_t, 3> before = Undoings();
  log_.Clear();
  c.press(fake_, arm_);
  ASSERT_TRUE(WaitSeen(c.seen));
  c.release(fake_, arm_);
  power.Release(Json::Value("on"));

  EXPECT_FALSE(moved.get());
  EXPECT_EQ(Undoings(), before);
  EXPECT_EQ(machine().attempts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RetryWindowTest,
    ::testing::Values(
        SightingCase{"the_power_state",
                     [](FakeController&, FakeArm& arm) { arm.pressEmergencyStop(); },
                     [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStop(); },
                     {}},
        SightingCase{"the_button",
                     [](FakeController&, FakeArm& arm) { arm.pressEmergencyStopButton(); },
                     [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStopButton(); },
                     {kPackets, kNotified}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The retry's own power reading ------------------------------------------------------------

// An attempt ends on a fault that allows a retry, and the power reading after it answers "on";
// the retry's own reading, the next, answers neither "on" nor "off": nothing more is recovered,
// powered or moved, and the operation fails naming why.
struct RetryPowerCase {
  const char* name;
  bool trajectory;  // MoveIt, else MoveJ
  Json::Value power;
  const char* line;
};

void PrintTo(const RetryPowerCase& c, std::ostream* out) { *out << c.name; }

class RetryPowerTest : public ControllerEStopTest,
                       public ::testing::WithParamInterface<RetryPowerCase> {};

TEST_P(RetryPowerTest, EndsWithoutARetry) {
  const RetryPowerCase& c = GetParam();
  // An error entry that names no e-stop: every recovery recovers the controller.
  arm_.addLogEntry({-10, "error", "2026-12-16 12:00:00", "joint 3 velocity limit", ""});
  // Shared with the fake's answer: the machine's e-stop watch may ask after the test's end.
  const auto retry_read = std::make_shared<std::atomic<bool>>(false);
  HeldReply power(fake_, "g", "sys.power", [this, retry_read, answer = c.power] {
    return retry_read->exchange(false) ? answer : Json::Value(arm_.power());
  });
  std::future<bool> moved = std::async(std::launch::async, [&] {
    if (c.trajectory) return machine_->MoveIt(Stroke(0.02, 0.5));
    return machine_->MoveJ(JointTarget(1.0));
  });
  ASSERT_TRUE(c.trajectory ? WaitForLoopCommands(100) : test_support::WaitUntil([&] {
    return MotionCommands(0).size() >= 20;
  }));
  power.Arm();
  // A joint velocity limit ends the motion: a fault that allows a retry.
  ASSERT_TRUE(fake_.raiseMotionErrors({3}));
  ASSERT_TRUE(power.WaitHeld());
  const std::array<std::size_t, 3> before = Undoings();
  retry_read->store(true);
  power.Release(Json::Value("on"));

  EXPECT_FALSE(moved.get());
  EXPECT_EQ(Undoings(), before);
  EXPECT_NE(LineIndex(log_, c.line), std::string::npos) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Readings, RetryPowerTest,
    ::testing::Values(
        RetryPowerCase{"move_it_unreadable", true, Json::Value(42),
                       "retry refused, power state not read"},
        RetryPowerCase{"move_it_estop", true, Json::Value("estop"), "retry refused, power state 2"},
        RetryPowerCase{"move_it_gstop", true, Json::Value("gstop"), "retry refused, power state 3"},
        RetryPowerCase{"move_it_unknown_text", true, Json::Value("standby"),
                       "retry refused, power state -1"},
        RetryPowerCase{"move_j_unreadable", false, Json::Value(42),
                       "retry refused, power state not read"},
        RetryPowerCase{"move_j_estop", false, Json::Value("estop"), "retry refused, power state 2"},
        RetryPowerCase{"move_j_gstop", false, Json::Value("gstop"),
                       "retry refused, power state 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Two presses before any recovery ----------------------------------------------------------

// The button pressed twice before anything recovers it, each press shown one way: the work
// asked for between the two presses ends with nothing recovered, powered or moved, and the work
// asked for after both recovers the controller once and runs.
struct TwoPressesCase {
  const char* name;
  std::function<void(FakeController&, FakeArm&)> press;
  std::function<void(FakeController&, FakeArm&)> release;
  // Where the machine sees each press on its own, waited for before the test goes on; none
  // for a log entry, seen when the work reads the log.
  std::vector<const char*> seen_first;
  std::vector<const char*> seen_second;
};

void PrintTo(const TwoPressesCase& c, std::ostream* out) { *out << c.name; }

class TwoPressesTest : public ControllerEStopTest,
                       public ::testing::WithParamInterface<TwoPressesCase> {};

TEST_P(TwoPressesTest, TheWorkAskedBetweenThemRecoversNothing) {
  const TwoPressesCase& c = GetParam();
  arm_.holdEmergencyStopFlagUntilRecovery(true);
  log_.Clear();
  const uint64_t before_first = machine_->EStopGeneration();
  c.press(fake_, arm_);
  ASSERT_TRUE(WaitSeen(c.seen_first));
  ASSERT_TRUE(WatchCaughtUp());
  c.release(fake_, arm_);
  // Asked for before the first press: a log entry is seen once this work reads the log.
  EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2), before_first));
  const uint64_t between = machine_->EStopGeneration();
  ASSERT_NE(between, before_first);
  const std::array<std::size_t, 3> before = Undoings();
  c.press(fake_, arm_);
  std::vector<const char*> seen_both = c.seen_first;
  seen_both.insert(seen_both.end(), c.seen_second.begin(), c.seen_second.end());
  ASSERT_TRUE(WaitSeen(seen_both));
  ASSERT_TRUE(WatchCaughtUp());
  c.release(fake_, arm_);

  EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2), between));
  EXPECT_EQ(Undoings(), before);

  EXPECT_TRUE(machine_->MoveIt(Stroke(0.0, 0.2)));
  EXPECT_EQ(MainRequests("c rsc.emer_stop.reset"), before[0] + 1);
  for (const double q : arm_.jointState().positions) EXPECT_NEAR(q, 0.2, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TwoPressesTest,
    ::testing::Values(
        // Its flag stays in the state packets from the first press until the recovery.
        TwoPressesCase{"the_button",
                       [](FakeController&, FakeArm& arm) { arm.pressEmergencyStopButton(); },
                       [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStopButton(); },
                       {kNotified, kPackets},
                       {kNotified}},
        TwoPressesCase{"the_log_notification",
                       [](FakeController& fake, FakeArm&) {
                         fake.logUser(kelmon_test::kEmergencyStopLogCode, "emergency stop pressed");
                       },
                       kNothing,
                       {kNotified},
                       {kNotified}},
        TwoPressesCase{"a_new_log_entry",
                       [entries = std::make_shared<int>(0)](FakeController&, FakeArm& arm) {
                         FakeArm::LogEntry entry = kEStopEntry;
                         entry.time += "." + std::to_string(++*entries);
                         arm.addLogEntry(entry);
                       },
                       kNothing,
                       {},
                       {}},
        // The same entry again: its place in the log tells it from the first.
        TwoPressesCase{"the_same_log_entry_twice",
                       [](FakeController&, FakeArm& arm) { arm.addLogEntry(kEStopEntry); },
                       kNothing,
                       {},
                       {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The recovery's own aftermath ------------------------------------------------------------

// The controller reads "estop" for a moment after its recovery: the recovery waits it out, as
// its own, and the goal runs.
TEST_F(ControllerEStopTest, APowerStateStillEStopJustAfterTheRecoveryIsNoNewEStop) {
  TarvoWaits waits = ShortWaits();
  waits.after_recover = 2s;
  ASSERT_TRUE(StartTrajectoryMachine(
      [](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }, waits));
  arm_.lingerEmergencyStopAfterRecovery(50ms);
  log_.Clear();
  arm_.pressEmergencyStopButton();
  // Each sighting counts: the goal is asked for once the machine has seen them all, and its
  // watch has read the log and the power state for them.
  ASSERT_TRUE(WaitSeen({"its state packets", "its log notification"}));
  ASSERT_TRUE(WatchCaughtUp());
  arm_.releaseEmergencyStopButton();
  const std::size_t recoveries = MainRequests("c rsc.emer_stop.reset");

  EXPECT_TRUE(machine_->MoveIt(Stroke(0.0, 0.2)));
  EXPECT_EQ(MainRequests("c rsc.emer_stop.reset"), recoveries + 1);
  EXPECT_EQ(arm_.power(), "on");
  for (const double q : arm_.jointState().positions) EXPECT_NEAR(q, 0.2, 1e-3);
}

// Two presses whose entries share code, time and text (a clock of seconds): the second entry
// is one more press, which ends the goal asked for before it.
TEST_F(ControllerEStopTest, TwoEqualPressEntriesAreTwoPresses) {
  for (int press = 0; press < 2; ++press) {
    const uint64_t asked = machine_->EStopGeneration();
    arm_.addLogEntry(kEStopEntry);
    EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2), asked)) << "press " << press + 1;
    ASSERT_TRUE(machine_->MoveIt(Stroke(0.0, 0.2))) << "after press " << press + 1;
  }
}

// More equal entries of one second than a read holds (the library reads ten at the most): a
// read that cannot show where they end may hide one more, a press, which ends the goal asked
// before it.
TEST_F(ControllerEStopTest, AnEntryEqualToMoreThanAReadHoldsIsAPress) {
  for (int entry = 0; entry < 12; ++entry) arm_.addLogEntry(kEStopEntry);
  ASSERT_TRUE(
      StartTrajectoryMachine([](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }));
  const uint64_t asked = machine_->EStopGeneration();
  arm_.addLogEntry(kEStopEntry);
  const std::array<std::size_t, 3> before = Undoings();
  EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2), asked));
  EXPECT_EQ(Undoings(), before);
}

// The log not read at start-up: its newest entry unknown, the first reading counts every press
// entry it holds, on the safe side; the work asked for after that recovers.
TEST_F(ControllerEStopTest, APressEntryOfALogNotReadAtStartUpCounts) {
  arm_.addLogEntry(kEStopEntry);
  const auto started = std::make_shared<std::atomic<bool>>(false);
  fake_.script("c", "user_log.query",
               kelmon_test::Script::compute([this, started](const Json::Value& params) {
                 return started->exchange(true) ? arm_.queryLog(params) : Json::Value(-1);
               }));
  ASSERT_TRUE(
      StartTrajectoryMachine([](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }));
  const std::array<std::size_t, 3> before = Undoings();

  EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2)));
  EXPECT_EQ(Undoings(), before);

  EXPECT_TRUE(machine_->MoveIt(Stroke(0.0, 0.2)));
  EXPECT_EQ(arm_.power(), "on");
}

// An error entry recovered, then the log cleared (on the pendant, or its entries expired): what
// the log shows from then on is what it holds, and every motion recovers as before.
TEST_F(ControllerEStopTest, AClearedLogLetsEveryMotionRecover) {
  arm_.addLogEntry({-20, "error", "2026-12-16 12:00:00", "joint 2 over current", ""});
  ASSERT_TRUE(machine_->MoveIt(Stroke(0.0, 0.1)));
  arm_.clearLog();

  for (int goal = 1; goal <= 3; ++goal) EXPECT_TRUE(machine_->MoveIt(Stroke(0.0, 0.2))) << goal;
  EXPECT_EQ(arm_.power(), "on");
}

// What a notification of the controller's log says (the library's code, negated, and text):
// only a press counts an e-stop.
struct NotificationCase {
  int code;
  const char* text;
  bool press;
};

void PrintTo(const NotificationCase& c, std::ostream* out) { *out << c.code << " " << c.text; }

class NotificationTest : public ControllerEStopTest,
                         public ::testing::WithParamInterface<NotificationCase> {};

TEST_P(NotificationTest, CountsOnlyAPress) {
  const NotificationCase& c = GetParam();
  const uint64_t before = machine_->EStopGeneration();
  machine().SeeUserLog(c.code, c.text);
  EXPECT_EQ(machine_->EStopGeneration() != before, c.press);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NotificationTest,
    ::testing::Values(
        NotificationCase{-1001, "emergency stop pressed", true},
        NotificationCase{0, "Emergency Stop triggered", true},
        NotificationCase{0, "E-stop pressed by the operator", true},
        NotificationCase{0, "急停触发", true}, NotificationCase{0, "急停按钮被按下", true},
        // The controller's code of a pressed button, unless the text says released or reset
        // (a word, not a part of one) and not pressed.
        NotificationCase{-3, "", true}, NotificationCase{-3, "joint preset lost", true},
        NotificationCase{-3, "emergency stop released", false},
        NotificationCase{3, "E-stop reset", false}, NotificationCase{-3, "急停复位", false},
        NotificationCase{-1001, "emergency stop released", false},
        NotificationCase{0, "emergency stop reset", false}, NotificationCase{0, "急停复位", false},
        // A text that says pressed is a press, whatever it asks of the operator.
        NotificationCase{-1001, "emergency stop pressed, reset to continue", true},
        NotificationCase{-3, "E-stop pressed, release and reset", true},
        NotificationCase{0, "急停按下，请复位", true},
        NotificationCase{0, "enable button pressed", false},
        NotificationCase{-10, "joint overload", false}));

// ---- A recovery under way ---------------------------------------------------------------------

// A trajectory's recovery taken by the controller, its answer lost: while its request waits, the
// e-stop is pressed again, shown by the power state alone, and the goal is cancelled. The
// cancel's recovery waits for the one under way, which left nothing raised: it sees the press
// and undoes nothing.
TEST_F(ControllerEStopTest, ARecoveryBesideOneUnderWayUndoesNoPressThatCameMeanwhile) {
  arm_.pressEmergencyStopButton();
  ASSERT_TRUE(WaitSeen({"its state packets", "its log notification"}));
  ASSERT_TRUE(WatchCaughtUp());
  arm_.releaseEmergencyStopButton();
  arm_.dropNextRecoveryAnswer();
  std::future<bool> trajectory = std::async(std::launch::async, [&] {
    return machine().AsTrajectory([&] { return machine_->Reset(); });
  });
  ASSERT_TRUE(test_support::WaitUntil([&] { return arm_.recoveryAnswersDropped() == 1; }));
  const std::size_t recoveries = MainRequests("c rsc.emer_stop.reset");
  arm_.pressEmergencyStop();

  EXPECT_FALSE(machine_->CancelTrajectory());
  EXPECT_FALSE(trajectory.get());
  EXPECT_EQ(MainRequests("c rsc.emer_stop.reset"), recoveries);
  EXPECT_EQ(arm_.power(), "estop");
}

// ---- The recovery after a cancel ----------------------------------------------------------------

// The e-stop comes and goes while the cancel's recovery waits for the controller's log, which
// then holds its entry: the recovery sends nothing more.
TEST_F(ControllerEStopTest, TheRecoveryAfterACancelLeavesAnEStopThatCameMeanwhile) {
  std::atomic<bool> playing{false};
  std::atomic<bool> done{false};
  std::future<bool> trajectory = std::async(std::launch::async, [&] {
    return machine().AsTrajectory([&] {
      playing.store(true);
      return test_support::WaitUntil([&] { return done.load(); });
    });
  });
  ASSERT_TRUE(test_support::WaitUntil([&] { return playing.load(); }));
  // The held query answers the log as it stands at its release: the button's entry newest.
  HeldReply log(fake_, "c", "user_log.query", [this] {
    Json::Value newest_error;
    newest_error["limit"] = 1;
    newest_error["filter"]["level"].append("error");
    return arm_.queryLog(newest_error);
  });
  log.Arm();
  std::future<bool> cancel =
      std::async(std::launch::async, [&] { return machine_->CancelTrajectory(); });
  ASSERT_TRUE(log.WaitHeld());
  const uint64_t generation = machine_->EStopGeneration();
  const std::array<std::size_t, 3> before = Undoings();
  arm_.pressEmergencyStopButton();
  ASSERT_TRUE(WaitCounted(generation));
  arm_.releaseEmergencyStopButton();
  log.Release();

  EXPECT_FALSE(cancel.get());
  EXPECT_EQ(Undoings(), before);
  EXPECT_NE(LineIndex(log_, "recoverState not sent, e stop since the operation began"),
            std::string::npos);
  done.store(true);
  trajectory.get();
}

}  // namespace
}  // namespace machine_tarvo_test
