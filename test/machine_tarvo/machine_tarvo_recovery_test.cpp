// Reset and emergency stop of the real-arm machine: the recovery's requests and log, each way
// it fails, and the e-stop flag that keeps the controller out of the reset.
#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine_tarvo_fixture.h"

namespace machine_tarvo_test {
namespace {

using kelmon_test::FakeArm;
using kelmon_test::FakeController;
using kelmon_test::Script;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const FakeArm::LogEntry kOldError = {-10, "error", "2020-01-01 08:00:00", "joint overload", ""};

// Answers `answer`, raising the machine's e-stop first (as the e-stop service would, beside the
// request under way).
Script RaisingEStop(TestableMachineTarvo& machine, Json::Value answer) {
  return Script::compute([&machine, answer](const Json::Value&) {
    machine.MyEStop(true);
    return answer;
  });
}

// The same with the e-stop pressed and released at once: the flag is down again, and the
// generation the recovery took has moved on.
Script PulsingEStop(TestableMachineTarvo& machine, Json::Value answer) {
  return Script::compute([&machine, answer](const Json::Value&) {
    EXPECT_TRUE(machine.EStop(true));
    EXPECT_TRUE(machine.EStop(false));
    return answer;
  });
}

// The power state as the arm has it, but for the `nth` reading (from 1): a value that is no
// power state.
Script UnreadableReading(FakeArm& arm, int nth) {
  return Script::compute([&arm, nth, reads = std::make_shared<int>(0)](const Json::Value&) {
    return ++*reads == nth ? Json::Value(42) : Json::Value(arm.power());
  });
}

struct ResetCase {
  const char* name;
  std::function<void(FakeController&, FakeArm&, TestableMachineTarvo&)> arrange;
  bool result;
  std::vector<std::string> requests;  // from the log query on
  std::vector<std::string> lines;     // logged in this order
  std::vector<std::string> absent;    // not logged
  std::string power;                  // the fake's power afterwards
};

// The names of the requests from the reset's log query on.
std::vector<std::string> ResetRequests(const FakeController& fake, std::size_t before) {
  const std::vector<std::string> names = RequestNames(fake);
  return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(before), names.end());
}

class ArmResetTable : public MachineTarvoTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ArmResetTable, RecoversAsTheControllerAllows) {
  const ResetCase& c = GetParam();
  ASSERT_TRUE(StartMachineWithoutStatusThreads());
  c.arrange(fake_, arm_, *machine_);
  const std::size_t before = RequestNames(fake_).size();
  log_.Clear();

  EXPECT_EQ(machine_->MyReset(), c.result);

  EXPECT_THAT(ResetRequests(fake_, before), ElementsAreArray(c.requests));
  std::size_t previous = 0;
  for (const std::string& line : c.lines) {
    const std::size_t at = LineIndex(log_, line);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_GE(at, previous) << line << " out of order";
    previous = at;
  }
  for (const std::string& line : c.absent)
    EXPECT_EQ(LineIndex(log_, line), std::string::npos) << line;
  EXPECT_EQ(arm_.power(), c.power);
}

const auto kNothing = [](FakeController&, FakeArm&, TestableMachineTarvo&) {};

INSTANTIATE_TEST_SUITE_P(
    Cases, ArmResetTable,
    ::testing::Values(
        ResetCase{"no_entry_powered_arm",
                  kNothing,
                  true,
                  {"c user_log.query", "c sys.servo.clear_alarm", "g sys.power"},
                  {"clearServoAlarm cost time is ", "ArmSetPowerState cost time is "},
                  {"recoverState cost time is ", "check file "},
                  "on"},
        ResetCase{"a_warning_entry_unpowered_arm",
                  [](FakeController&, FakeArm& arm, TestableMachineTarvo& machine) {
                    arm.addLogEntry({0, "warning", "08:00", "hot", ""});
                    ASSERT_TRUE(machine.ArmSetPowerState(false));
                  },
                  true,
                  {"c user_log.query", "c sys.servo.clear_alarm", "g sys.power", "c sys.power.on"},
                  {"clearServoAlarm cost time is ", "Power state set to ON",
                   "ArmSetPowerState cost time is "},
                  {"recoverState cost time is "},
                  "on"},
        ResetCase{"an_old_error_entry",
                  [](FakeController&, FakeArm& arm, TestableMachineTarvo&) {
                    arm.addLogEntry(kOldError);
                  },
                  true,
                  {"c user_log.query", "g sys.power", "c rsc.emer_stop.reset", "g sys.power",
                   "c sys.servo.clear_alarm", "g sys.power"},
                  {"recoverState cost time is ", "clearServoAlarm cost time is ",
                   "ArmSetPowerState cost time is "},
                  {"check file "},
                  "on"},
        // An entry already read by a recovery that got through asks for no other.
        ResetCase{"an_old_error_entry_recovered_before",
                  [](FakeController&, FakeArm& arm, TestableMachineTarvo& machine) {
                    arm.addLogEntry(kOldError);
                    ASSERT_TRUE(machine.MyReset());
                  },
                  true,
                  {"c user_log.query", "c sys.servo.clear_alarm", "g sys.power"},
                  {"clearServoAlarm cost time is ", "ArmSetPowerState cost time is "},
                  {"recoverState cost time is "},
                  "on"},
        // The power state read before the recovery names no state: nothing is recovered.
        ResetCase{"power_unreadable_before_the_recovery",
                  [](FakeController& fake, FakeArm& arm, TestableMachineTarvo&) {
                    arm.addLogEntry(kOldError);
                    fake.script("g", "sys.power", Script::value(Json::Value(42)));
                  },
                  false,
                  {"c user_log.query", "g sys.power"},
                  {"recovery refused, power state not read: ", "ArmReset() failed file "},
                  {"cost time is "},
                  "on"},
        ResetCase{
            "power_unknown_before_the_recovery",
            [](FakeController& fake, FakeArm& arm, TestableMachineTarvo&) {
              arm.addLogEntry(kOldError);
              fake.script("g", "sys.power", Script::value(Json::Value("standby")));
            },
            false,
            {"c user_log.query", "g sys.power"},
            {"controller e stop seen in a power reading in doubt",
             "recoverState not sent, e stop since the operation began", "ArmReset() failed file "},
            {"cost time is "},
            "on"},
        // Not read after the recovery, the power state may hide a press: the reset of the work
        // asked after it recovers again.
        ResetCase{"power_unreadable_after_the_recovery",
                  [](FakeController& fake, FakeArm& arm, TestableMachineTarvo& machine) {
                    arm.addLogEntry(kOldError);
                    fake.script("g", "sys.power", UnreadableReading(arm, 2));
                    ASSERT_FALSE(machine.MyReset());
                    ASSERT_TRUE(machine.TakeFreeArm("the next motion").owns_lock());
                  },
                  true,
                  {"c user_log.query", "g sys.power", "c rsc.emer_stop.reset", "g sys.power",
                   "c sys.servo.clear_alarm", "g sys.power"},
                  {"recoverState cost time is ", "clearServoAlarm cost time is ",
                   "ArmSetPowerState cost time is "},
                  {},
                  "on"},
        // A power reading in doubt asks for no recovery: the controller showed no e-stop.
        ResetCase{"after_a_power_reading_in_doubt",
                  [](FakeController& fake, FakeArm& arm, TestableMachineTarvo& machine) {
                    fake.script("g", "sys.power", UnreadableReading(arm, 1));
                    ASSERT_FALSE(machine.MyReset());
                    ASSERT_TRUE(machine.TakeFreeArm("the next motion").owns_lock());
                  },
                  true,
                  {"c user_log.query", "c sys.servo.clear_alarm", "g sys.power"},
                  {"clearServoAlarm cost time is ", "ArmSetPowerState cost time is "},
                  {"recoverState cost time is "},
                  "on"},
        // The library reads no answer of the recovery: a guard stop it left is a recovery that
        // did not take, and the next reset sends it again.
        ResetCase{"a_guard_stop_the_recovery_left",
                  [](FakeController&, FakeArm& arm, TestableMachineTarvo& machine) {
                    arm.addLogEntry(kOldError);
                    arm.guardStop();
                    arm.refuseNextRecovery();
                    ASSERT_FALSE(machine.MyReset());
                  },
                  true,
                  {"c user_log.query", "g sys.power", "c rsc.emer_stop.reset", "g sys.power",
                   "c sys.servo.clear_alarm", "g sys.power", "c sys.power.on"},
                  {"recoverState cost time is ", "Power state set to ON"},
                  {},
                  "on"},
        ResetCase{"log_query_fails",
                  [](FakeController& fake, FakeArm&, TestableMachineTarvo&) {
                    fake.script("c", "user_log.query", Script::missingKey());
                  },
                  false,
                  {"c user_log.query"},
                  {"ec error code 257 message: ", "ArmReset() failed file "},
                  {"cost time is "},
                  "on"},
        ResetCase{"recovery_refused",
                  [](FakeController& fake, FakeArm& arm, TestableMachineTarvo&) {
                    arm.addLogEntry(kOldError);
                    fake.script("c", "rsc.emer_stop.reset", Script::missingKey());
                  },
                  false,
                  {"c user_log.query", "g sys.power", "c rsc.emer_stop.reset"},
                  {"recoverState cost time is ",
                   "ec error code 257 message: ", "ArmReset() failed file "},
                  {"clearServoAlarm cost time is "},
                  "on"},
        ResetCase{"alarm_clearing_refused",
                  [](FakeController& fake, FakeArm&, TestableMachineTarvo&) {
                    fake.script("c", "sys.servo.clear_alarm", Script::value(-1));
                  },
                  false,
                  {"c user_log.query", "c sys.servo.clear_alarm"},
                  {"clearServoAlarm cost time is ",
                   "ec error code -1 message: ", "ArmReset() failed file "},
                  {"ArmSetPowerState cost time is "},
                  "on"},
        ResetCase{"power_on_refused",
                  [](FakeController&, FakeArm& arm, TestableMachineTarvo&) { arm.guardStop(); },
                  false,
                  {"c user_log.query", "c sys.servo.clear_alarm", "g sys.power"},
                  {"clearServoAlarm cost time is ", "power on refused, power state 3",
                   "ArmSetPowerState(true) failed file ", "ArmReset() failed file "},
                  {"ArmSetPowerState cost time is "},
                  "gstop"},
        // An e-stop that lands while a step of the recovery waits for its answer: no later step
        // is sent, and above all no power-on.
        ResetCase{"e_stop_during_the_recovery",
                  [](FakeController& fake, FakeArm& arm, TestableMachineTarvo& machine) {
                    arm.addLogEntry(kOldError);
                    ASSERT_TRUE(machine.ArmSetPowerState(false));
                    fake.script("c", "rsc.emer_stop.reset", RaisingEStop(machine, Json::Value(0)));
                  },
                  false,
                  {"c user_log.query", "g sys.power", "c rsc.emer_stop.reset"},
                  {"clearServoAlarm not sent, e stop flag set", "ArmReset() failed file "},
                  {"Power state set to ON"},
                  "off"},
        ResetCase{"e_stop_during_the_alarm_clearing",
                  [](FakeController& fake, FakeArm&, TestableMachineTarvo& machine) {
                    ASSERT_TRUE(machine.ArmSetPowerState(false));
                    fake.script("c", "sys.servo.clear_alarm",
                                RaisingEStop(machine, Json::Value(0)));
                  },
                  false,
                  {"c user_log.query", "c sys.servo.clear_alarm", "g sys.power"},
                  {"power on refused, e stop flag set", "ArmReset() failed file "},
                  {"Power state set to ON"},
                  "off"},
        ResetCase{"e_stop_during_the_power_query",
                  [](FakeController& fake, FakeArm&, TestableMachineTarvo& machine) {
                    ASSERT_TRUE(machine.ArmSetPowerState(false));
                    fake.script("g", "sys.power", RaisingEStop(machine, Json::Value("off")));
                  },
                  false,
                  {"c user_log.query", "c sys.servo.clear_alarm", "g sys.power"},
                  {"power on refused, e stop flag set", "ArmReset() failed file "},
                  {"Power state set to ON"},
                  "off"},
        // An e-stop pressed and released while a step waits: gone again when the answer comes,
        // it stops the recovery all the same.
        ResetCase{"e_stop_pulse_during_the_recovery",
                  [](FakeController& fake, FakeArm& arm, TestableMachineTarvo& machine) {
                    arm.addLogEntry(kOldError);
                    ASSERT_TRUE(machine.ArmSetPowerState(false));
                    fake.script("c", "rsc.emer_stop.reset", PulsingEStop(machine, Json::Value(0)));
                  },
                  false,
                  {"c user_log.query", "g sys.power", "c rsc.emer_stop.reset"},
                  {"clearServoAlarm not sent, e stop since the operation began",
                   "ArmReset() failed file "},
                  {"Power state set to ON"},
                  "off"},
        ResetCase{"e_stop_pulse_during_the_power_query",
                  [](FakeController& fake, FakeArm&, TestableMachineTarvo& machine) {
                    ASSERT_TRUE(machine.ArmSetPowerState(false));
                    fake.script("g", "sys.power", PulsingEStop(machine, Json::Value("off")));
                  },
                  false,
                  {"c user_log.query", "c sys.servo.clear_alarm", "g sys.power"},
                  {"power on refused, e stop since the operation began", "ArmReset() failed file "},
                  {"Power state set to ON"},
                  "off"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real-time set-up with an e-stop landing while one of its steps waits for its answer: the
// steps after it are not sent, no power-on among them.
struct RtInitEStopCase {
  const char* name;
  const char* kind;
  const char* request;
  Json::Value answer;
  std::vector<std::string> requests;  // from the power query on
  bool pulse = false;                 // pressed and released again at once
};

class RtInitEStopTable : public MachineTarvoTest,
                         public ::testing::WithParamInterface<RtInitEStopCase> {};

TEST_P(RtInitEStopTable, SendsNoStepAfterIt) {
  const RtInitEStopCase& c = GetParam();
  ASSERT_TRUE(StartMachineWithoutStatusThreads());
  ASSERT_TRUE(machine_->ArmSetPowerState(false));
  fake_.script(c.kind, c.request,
               c.pulse ? PulsingEStop(*machine_, c.answer) : RaisingEStop(*machine_, c.answer));
  const std::size_t before = RequestNames(fake_).size();

  EXPECT_FALSE(machine_->RTInit());

  EXPECT_THAT(ResetRequests(fake_, before), ElementsAreArray(c.requests));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RtInitEStopTable,
    ::testing::Values(
        RtInitEStopCase{"power_query", "g", "sys.power", Json::Value("off"), {"g sys.power"}},
        RtInitEStopCase{"mode_query",
                        "g",
                        "sys.mode",
                        Json::Value("manual"),
                        {"g sys.power", "c sys.power.on", "g sys.mode", "c sys.mode.switch"}},
        RtInitEStopCase{
            "power_query_pulse", "g", "sys.power", Json::Value("off"), {"g sys.power"}, true},
        RtInitEStopCase{"mode_query_pulse",
                        "g",
                        "sys.mode",
                        Json::Value("manual"),
                        {"g sys.power", "c sys.power.on", "g sys.mode", "c sys.mode.switch"},
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

using EmergencyStop = MachineTarvoTest;

TEST_F(EmergencyStop, StoresTheFlagAndLogsItWithoutTouchingTheController) {
  ASSERT_TRUE(StartMachineWithoutStatusThreads());
  const std::size_t before = RequestNames(fake_).size();

  EXPECT_TRUE(machine_->MyEStop(true));
  EXPECT_TRUE(machine_->e_stop_flag_.load());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "e stop flag set true"));
  EXPECT_TRUE(machine_->MyEStop(false));
  EXPECT_FALSE(machine_->e_stop_flag_.load());
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "e stop flag set false"));

  EXPECT_THAT(ResetRequests(fake_, before), IsEmpty());
}

// The base's e-stop resets the machine; in e-stop the reset leaves the controller alone, so
// the stop does not re-power the arm. Once released, the reset of the next motion recovers
// again.
TEST_F(EmergencyStop, TheResetSendsNothingWhileTheFlagIsSet) {
  ASSERT_TRUE(StartMachineWithoutStatusThreads());
  arm_.addLogEntry(kOldError);
  arm_.pressEmergencyStop();
  // The controller's e-stop, seen in its power state.
  EXPECT_FALSE(machine_->ArmSetPowerState(true));
  ASSERT_TRUE(WatchCaughtUp());
  const std::size_t before = RequestNames(fake_).size();
  log_.Clear();

  EXPECT_TRUE(machine_->EStop(true));

  EXPECT_THAT(ResetRequests(fake_, before), IsEmpty());
  EXPECT_LT(LineIndex(log_, "e stop flag set true"), LineIndex(log_, "arm reset skipped"));
  EXPECT_EQ(arm_.power(), "estop");
  EXPECT_TRUE(machine_->Reset());
  EXPECT_THAT(ResetRequests(fake_, before), IsEmpty());

  arm_.releaseEmergencyStop();
  EXPECT_TRUE(machine_->EStop(false));
  EXPECT_THAT(ResetRequests(fake_, before), IsEmpty());
  const std::unique_lock<std::mutex> arm = machine_->TakeFreeArm("the next motion");
  ASSERT_TRUE(arm.owns_lock());
  EXPECT_TRUE(machine_->Reset());
  EXPECT_THAT(
      ResetRequests(fake_, before),
      ElementsAreArray({"c user_log.query", "g sys.power", "c rsc.emer_stop.reset", "g sys.power",
                        "c sys.servo.clear_alarm", "g sys.power", "c sys.power.on"}));
  EXPECT_EQ(arm_.power(), "on");
}

// The controller's emergency stop takes it out of its control mode: the reset that recovers
// from it drops the cached mode, so the next real-time set-up enters the mode again. A reset
// with nothing to recover keeps the cache.
TEST_F(EmergencyStop, TheRecoveryLetsTheNextControlModeReachTheController) {
  ASSERT_TRUE(StartMachineWithoutStatusThreads());
  ASSERT_TRUE(machine_->ArmSetControlMode(MachineTarvo::TARVO_CONTROL_MODE_RT_COMMAND));
  ASSERT_TRUE(machine_->MyReset());
  EXPECT_EQ(machine_->control_mode_, MachineTarvo::TARVO_CONTROL_MODE_RT_COMMAND);

  arm_.pressEmergencyStop();
  EXPECT_FALSE(machine_->ArmSetPowerState(true));
  ASSERT_TRUE(WatchCaughtUp());
  arm_.addLogEntry(kOldError);
  arm_.releaseEmergencyStop();
  ASSERT_EQ(arm_.state(), "idle");
  const std::unique_lock<std::mutex> arm = machine_->TakeFreeArm("the next motion");
  ASSERT_TRUE(arm.owns_lock());
  ASSERT_TRUE(machine_->MyReset());

  const std::size_t before = RequestNames(fake_).size();
  EXPECT_TRUE(machine_->ArmSetControlMode(MachineTarvo::TARVO_CONTROL_MODE_RT_COMMAND));
  EXPECT_THAT(ResetRequests(fake_, before), ElementsAre("c eci.enable"));
  EXPECT_EQ(arm_.state(), "zfk");
}

}  // namespace
}  // namespace machine_tarvo_test
