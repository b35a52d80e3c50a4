// Power, operating mode, motion-control mode and the real-time network tolerance of the
// real-arm machine, against the fake controller.
#include <gmock/gmock.h>

#include "machine_tarvo_fixture.h"

namespace machine_tarvo_test {
namespace {

using kelmon_test::Script;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A started machine whose status threads are stopped, so the fake sees only the test's requests.
class MachineTarvoModesTest : public MachineTarvoTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a machine
    // that did not start.
    ASSERT_TRUE(StartMachineWithoutStatusThreads());
    // Whatever the start-up sent lies before this index, and Sent() leaves it out. The log is
    // cleared for the same reason.
    from_ = RequestNames(fake_).size();
    log_.Clear();
  }
  // The requests since SetUp.
  std::vector<std::string> Sent() const {
    // Both iterators below must come from one vector, so the names are held in a local first.
    const std::vector<std::string> names = RequestNames(fake_);
    return std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(from_),
                                    names.end());
  }

  // Index of the first request after SetUp. It stays valid as long as the fake's request list only
  // grows.
  std::size_t from_ = 0;
};

// ---- Power ------------------------------------------------------------------------------------

struct PowerCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // or underscores.
  const char* name;
  // Runs after SetUp and before the call: it scripts replies on the fake controller or changes the
  // state of the simulated arm.
  std::function<void(kelmon_test::FakeController&, kelmon_test::FakeArm&)> arrange;
  bool on;
  bool result;
  // The whole list in order; one request more or less fails the case.
  std::vector<std::string> sent;
  std::vector<std::string> lines;   // fragments of the lines logged, one each, in order
  // Not looked at when `lines` is empty, so the value in "OnWhenOn" has no effect.
  spdlog::level::level_enum level;  // of the last line
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PowerCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const PowerCase& power, std::ostream* out) { *out << power.name; }

class MachineTarvoPowerTest : public MachineTarvoModesTest,
                              public ::testing::WithParamInterface<PowerCase> {};

TEST_P(MachineTarvoPowerTest, ChangesThePowerOnlyWhenNeeded) {
  const PowerCase& power = GetParam();
  power.arrange(fake_, arm_);
  EXPECT_EQ(machine_->ArmSetPowerState(power.on), power.result);
  EXPECT_THAT(Sent(), ElementsAreArray(power.sent));
  // Lines of all levels are taken, so an additional info line fails a case just as an additional
  // error does.
  const std::vector<test_support::CapturedLine> lines = log_.Lines();
  // Fatal, because the loop indexes power.lines by the number of lines logged.
  ASSERT_EQ(lines.size(), power.lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i].text, HasSubstr(power.lines[i]));
  }
  // back() on an empty vector is undefined, and a case without lines has no level to compare.
  if (!lines.empty()) {
    EXPECT_EQ(lines.back().level, power.level);
  }
}

void NoArrangement(kelmon_test::FakeController&, kelmon_test::FakeArm&) {}

// The started machine is already on: "OnWhenOn" ends after the query, while "OffWhenOn" needs the
// command too. In the refused cases the query is the last request, so no power command follows a
// bad reading.
INSTANTIATE_TEST_SUITE_P(
    States, MachineTarvoPowerTest,
    ::testing::Values(
        PowerCase{"OnWhenOn", NoArrangement, true, true, {"g sys.power"}, {}, spdlog::level::info},
        PowerCase{"OffWhenOn",
                  NoArrangement,
                  false,
                  true,
                  {"g sys.power", "c sys.power.off"},
                  {"] Power state set to OFF"},
                  spdlog::level::info},
        PowerCase{"OnWhenOff",
                  [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                    // Replaces just the answer to the query and leaves the arm alone; the machine
                    // has to decide by what it was told.
                    fake.script("g", "sys.power", Script::value(Json::Value("off")));
                  },
                  true,
                  true,
                  {"g sys.power", "c sys.power.on"},
                  {"] Power state set to ON"},
                  spdlog::level::info},
        // Power on only from "off". The controller's e-stop is counted as the query reads it.
        PowerCase{
            "OnInEmergencyStop",
            [](kelmon_test::FakeController&, kelmon_test::FakeArm& arm) {
              arm.pressEmergencyStop();
            },
            true,
            false,
            {"g sys.power"},
            {"] controller e stop seen in its power state", "] power on refused, power state 2"},
            spdlog::level::err},
        PowerCase{"OnInGuardStop",
                  [](kelmon_test::FakeController&, kelmon_test::FakeArm& arm) { arm.guardStop(); },
                  true,
                  false,
                  {"g sys.power"},
                  {"] power on refused, power state 3"},
                  spdlog::level::err},
        // A reading in doubt counts as a press it may hide.
        PowerCase{"OnInAStateTheLibraryDoesNotKnow",
                  [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                    // An unreadable state is reported as -1 and is also counted as an e-stop,
                    // hence two lines for one query.
                    fake.script("g", "sys.power", Script::value(Json::Value("standby")));
                  },
                  true,
                  false,
                  {"g sys.power"},
                  {"] controller e stop seen in a power reading in doubt",
                   "] power on refused, power state -1"},
                  spdlog::level::err},
        PowerCase{
            "QueryFails",
            [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
              // Asks for power off, yet no sys.power.off goes out: without a reading the call
              // returns false instead of guessing.
              fake.script("g", "sys.power", Script::missingKey());
            },
            false,
            false,
            {"g sys.power"},
            {"] controller e stop seen in a power reading in doubt", "] Get power state error: "},
            spdlog::level::err}),
    [](const ::testing::TestParamInfo<PowerCase>& info) { return info.param.name; });

// ---- Operate mode -------------------------------------------------------------------------------

TEST_F(MachineTarvoModesTest, OperateModeAlreadySetIsOnlyQueried) {
  // The arm starts in "auto", so the query already answers the request and no switch is sent.
  EXPECT_TRUE(machine_->ArmSetOperateMode(MachineTarvo::OPERATE_MODE_AUTO_MATIC));
  EXPECT_THAT(Sent(), ElementsAre("g sys.mode"));
  EXPECT_THAT(log_.Lines(), IsEmpty());
}

TEST_F(MachineTarvoModesTest, OperateModeSwitchesToManual) {
  EXPECT_TRUE(machine_->ArmSetOperateMode(MachineTarvo::OPERATE_MODE_MANUAL));
  EXPECT_THAT(Sent(), ElementsAre("g sys.mode", "c sys.mode.switch"));
  // Checked on the simulated arm as well, since a sent request alone does not show that the mode
  // changed.
  EXPECT_EQ(arm_.mode(), "manual");
}

TEST_F(MachineTarvoModesTest, AnUnknownOperateModeIsRefusedAfterTheQuery) {
  // The value is judged after the query, not before it: one read goes out, then the refusal, and
  // no switch.
  EXPECT_FALSE(machine_->ArmSetOperateMode(static_cast<MachineTarvo::OperateMode>(2)));
  EXPECT_THAT(Sent(), ElementsAre("g sys.mode"));
  EXPECT_THAT(LinesAt(log_, spdlog::level::err), ElementsAre("Invalid operate mode: 2"));
}

TEST_F(MachineTarvoModesTest, AFailedQueryIsLoggedAndTheChangeDecides) {
  // The arm is in "auto" already, but the machine cannot know that after a failed read. It
  // therefore sends the switch, and the success of the switch is the result, with the read's error
  // left in the log.
  fake_.script("g", "sys.mode", Script::missingKey());
  EXPECT_TRUE(machine_->ArmSetOperateMode(MachineTarvo::OPERATE_MODE_AUTO_MATIC));
  EXPECT_THAT(Sent(), ElementsAre("g sys.mode", "c sys.mode.switch"));
  const std::vector<std::string> errors = LinesAt(log_, spdlog::level::err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors.front(), StartsWith("check file "));
  EXPECT_THAT(errors.front(), HasSubstr(" ec error code 257 message: "));
}

TEST_F(MachineTarvoModesTest, ARefusedOperateModeChangeIsLoggedTwice) {
  // A moving arm makes the fake refuse the switch with -20. The first error line carries that
  // code, the second is the operation's own, and the mode stays "auto".
  arm_.setState("moving");
  EXPECT_FALSE(machine_->ArmSetOperateMode(MachineTarvo::OPERATE_MODE_MANUAL));
  const std::vector<std::string> errors = LinesAt(log_, spdlog::level::err);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], HasSubstr(" ec error code -20 message: "));
  EXPECT_THAT(errors[1], StartsWith("arm set operation mode error: "));
  EXPECT_EQ(arm_.mode(), "auto");
}

// ---- Control mode -------------------------------------------------------------------------------

TEST_F(MachineTarvoModesTest, TheFirstControlModeReachesTheLibraryAndARepeatIsSkipped) {
  // The cache starts at 4 (see ARefusedControlModeKeepsTheCache) and this mode is 3, so the two
  // differ and the request goes out.
  EXPECT_TRUE(machine_->ArmSetControlMode(MachineTarvo::TARVO_CONTROL_MODE_RT_COMMAND));
  EXPECT_THAT(Sent(), ElementsAre("c eci.enable"));
  EXPECT_EQ(arm_.state(), "zfk");
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "Control mode set to 3"));

  // The controller leaves the mode; only the cache decides.
  arm_.setState("idle");
  // Counted afresh, because Sent() would still include the eci.enable of the first call.
  const std::size_t before = RequestNames(fake_).size();
  EXPECT_TRUE(machine_->ArmSetControlMode(MachineTarvo::TARVO_CONTROL_MODE_RT_COMMAND));
  EXPECT_EQ(RequestNames(fake_).size(), before);
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "cur mode 3 wanted mode 3, no need to set"));
}

TEST_F(MachineTarvoModesTest, AnUnknownControlModeSetsIdleAndIsCached) {
  // No enumerator is meant here. The library is given Idle, but the cache keeps the 7 that was
  // asked for.
  const auto seven = static_cast<MachineTarvo::TarvoControlMode>(7);
  EXPECT_TRUE(machine_->ArmSetControlMode(seven));
  EXPECT_THAT(LinesAt(log_, spdlog::level::warn), ElementsAre("Unknown control mode, set to Idle"));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "Control mode set to 7"));
  EXPECT_EQ(machine_->control_mode_, 7);

  log_.Clear();
  EXPECT_TRUE(machine_->ArmSetControlMode(seven));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "cur mode 7 wanted mode 7, no need to set"));
  // Idle is 0 and the cache holds 7, so this is a change and not a repeat, although the library
  // was set to Idle before.
  EXPECT_TRUE(machine_->ArmSetControlMode(MachineTarvo::TARVO_CONTROL_MODE_IDLE));
  EXPECT_TRUE(LoggedExactly(log_, spdlog::level::info, "Control mode set to 0"));
  EXPECT_EQ(machine_->control_mode_, 0);
}

TEST_F(MachineTarvoModesTest, ARefusedControlModeKeepsTheCache) {
  // With the power off the fake refuses the mode with -17.
  ASSERT_TRUE(machine_->ArmSetPowerState(false));
  EXPECT_FALSE(machine_->ArmSetControlMode(MachineTarvo::TARVO_CONTROL_MODE_RT_COMMAND));
  EXPECT_THAT(LinesAt(log_, spdlog::level::err).back(), HasSubstr(" ec error code -17 message: "));
  // Still the starting value. Had the refused 3 been cached, the second attempt below would be
  // skipped as "no need to set" and return true with the mode not set.
  EXPECT_EQ(machine_->control_mode_, 4);

  ASSERT_TRUE(machine_->ArmSetPowerState(true));
  EXPECT_TRUE(machine_->ArmSetControlMode(MachineTarvo::TARVO_CONTROL_MODE_RT_COMMAND));
  EXPECT_EQ(machine_->control_mode_, 3);
}

// ---- Network tolerance ------------------------------------------------------------------------

struct ToleranceCase {
  int percent;
  bool accepted;
};

class MachineTarvoToleranceTest : public MachineTarvoModesTest,
                                  public ::testing::WithParamInterface<ToleranceCase> {};

TEST_P(MachineTarvoToleranceTest, SendsOnlyPercentages) {
  const ToleranceCase& tolerance = GetParam();
  EXPECT_EQ(machine_->SetRtNetworkTolerance(tolerance.percent), tolerance.accepted);
  if (tolerance.accepted) {
    EXPECT_THAT(Sent(), ElementsAre("s eci.loss_rate"));
    // The tolerance is the latest request on the link, so back() is the one to inspect; the
    // percentage goes out unscaled.
    EXPECT_EQ(fake_.requests().back().params["eci.loss_rate"], Json::Value(tolerance.percent));
    EXPECT_THAT(log_.Lines(), IsEmpty());
  } else {
    EXPECT_THAT(Sent(), IsEmpty());
    // This refusal is logged at info level, unlike the refusals above, which are errors.
    EXPECT_THAT(LinesAt(log_, spdlog::level::info), ElementsAre("NetworkTolerance must be 0~100"));
  }
}

// The two edges of the range and their outer neighbours: 0 and 100 are sent, -1 and 101 are not.
INSTANTIATE_TEST_SUITE_P(Percentages, MachineTarvoToleranceTest,
                         ::testing::Values(ToleranceCase{-1, false}, ToleranceCase{0, true},
                                           ToleranceCase{100, true}, ToleranceCase{101, false}),
                         [](const ::testing::TestParamInfo<ToleranceCase>& info) {
                           // A test name may not hold a minus sign, so -1 becomes "Minus1" and 100
                           // "Percent100". The common type of both branches is std::string, which
                           // is what the lambda returns.
                           const int percent = info.param.percent;
                           return percent < 0 ? "Minus1" : "Percent" + std::to_string(percent);
                         });

}  // namespace
}  // namespace machine_tarvo_test
