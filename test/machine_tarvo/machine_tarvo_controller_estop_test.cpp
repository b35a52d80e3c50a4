// The controller's own e-stop on the real arm: however the machine sees it, the work asked for
// before it (a trajectory waiting for the arm, a retry, the recovery after a cancel) ends with
// no recovery of the e-stop, no power-on and no motion, and the work asked for after it
// recovers the controller and runs.
#include <gmock/gmock.h>
#include <json/value.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "machine_tarvo_trajectory_fixture.h"
#include "support/wait_until.h"

namespace machine_tarvo_test {
namespace {

using kelmon_test::FakeArm;
using kelmon_test::FakeController;
using namespace std::chrono_literals;

const FakeArm::LogEntry kEStopEntry = {kelmon_test::kEmergencyStopLogCode, "error",
                                       "2026-12-16 12:00:00", "emergency stop pressed", ""};

class ControllerEStopTest : public MachineTarvoTrajectoryTest {
 protected:
  void SetUp() override {
    fake_.setPublication({kelmon_test::Publication::Pace::lockStep, {}, 5ms});
    ASSERT_TRUE(
        StartTrajectoryMachine([](YAML::Node& root) { root["machine_config"]["retry_num"] = 2; }));
  }

  // What would undo an e-stop or move the arm, sent so far: the e-stop's recoveries, the
  // power-ons and the motions begun.
  std::array<std::size_t, 3> Undoings() const {
    return {MainRequests("c rsc.emer_stop.reset"), MainRequests("c sys.power.on"),
            StartedMotions()};
  }
  // Whether the machine counts an e-stop since the generation `since`.
  bool WaitCounted(uint64_t since) {
    return test_support::WaitUntil([&] { return machine_->EStopGeneration() != since; });
  }
};

// ---- A trajectory asked for before the e-stop, waiting for the arm -----------------------------

// One way the controller shows its e-stop: pressed, then released before the waiting trajectory
// takes the arm. Some the machine sees on its own (it reads the state packets and takes the
// notifications all the time), the others only when it asks the controller.
struct SightingCase {
  const char* name;
  std::function<void(FakeController&, FakeArm&)> press;
  std::function<void(FakeController&, FakeArm&)> release;
  bool seen_unasked;
};

void PrintTo(const SightingCase& c, std::ostream* out) { *out << c.name; }

class SightingTest : public ControllerEStopTest,
                     public ::testing::WithParamInterface<SightingCase> {};

TEST_P(SightingTest, EndsTheWaitingTrajectoryAndLetsTheNextOneRecover) {
  const SightingCase& c = GetParam();
  const uint64_t asked = machine_->EStopGeneration();
  const std::array<std::size_t, 3> before = Undoings();
  c.press(fake_, arm_);
  if (c.seen_unasked) {
    ASSERT_TRUE(WaitCounted(asked));
  }
  c.release(fake_, arm_);

  EXPECT_FALSE(machine_->MoveIt(Stroke(0.0, 0.2), asked));
  EXPECT_EQ(Undoings(), before);
  EXPECT_NE(machine_->EStopGeneration(), asked);

  // Asked for after the e-stop: its recovery resets the e-stop and powers the arm.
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
                     [](FakeController& fake, FakeArm&) { fake.setStateErrors({}); }, true},
        SightingCase{"the_log_notification",
                     [](FakeController& fake, FakeArm&) {
                       fake.logUser(kelmon_test::kEmergencyStopLogCode, "emergency stop pressed");
                     },
                     kNothing, true},
        SightingCase{"the_power_state",
                     [](FakeController&, FakeArm& arm) { arm.pressEmergencyStop(); },
                     [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStop(); }, false},
        SightingCase{"a_new_log_entry",
                     [](FakeController&, FakeArm& arm) { arm.addLogEntry(kEStopEntry); }, kNothing,
                     false},
        SightingCase{
            "the_button", [](FakeController&, FakeArm& arm) { arm.pressEmergencyStopButton(); },
            [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStopButton(); }, true}),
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
  const uint64_t generation = machine_->EStopGeneration();
  const std::array<std::size_t, 3> before = Undoings();
  c.press(fake_, arm_);
  if (c.seen_unasked) {
    ASSERT_TRUE(WaitCounted(generation));
  }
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
                     [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStop(); }, false},
        SightingCase{
            "the_button", [](FakeController&, FakeArm& arm) { arm.pressEmergencyStopButton(); },
            [](FakeController&, FakeArm& arm) { arm.releaseEmergencyStopButton(); }, true}),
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
  std::atomic<bool> retry_read{false};
  HeldReply power(fake_, "g", "sys.power", [&] {
    return retry_read.exchange(false) ? c.power : Json::Value(arm_.power());
  });
  std::future<bool> moved = std::async(std::launch::async, [&] {
    if (c.trajectory) return machine_->MoveIt(Stroke(0.02, 0.5));
    MachineBase::SingleTrajectoryPoint point;
    point.joint.assign(6, 1.0);
    point.mov_j_speed = 1.0;
    return machine_->MoveJ(point);
  });
  ASSERT_TRUE(c.trajectory ? WaitForLoopCommands(100)
                           : test_support::WaitUntil([&] { return MotionCommands(0).size() >= 20; }));
  power.Arm();
  // A joint velocity limit ends the motion: a fault that allows a retry.
  ASSERT_TRUE(fake_.raiseMotionErrors({3}));
  ASSERT_TRUE(power.WaitHeld());
  const std::array<std::size_t, 3> before = Undoings();
  retry_read.store(true);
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
        RetryPowerCase{"move_j_gstop", false, Json::Value("gstop"), "retry refused, power state 3"}),
    [](const auto& info) { return std::string(info.param.name); });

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
