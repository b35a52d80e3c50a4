// Start-up of the real-arm machine against the fake controller: the requests and their order,
// the log, the first status record, the fixed waits, and each way the start-up can fail.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "machine_tarvo_fixture.h"
#include "vardek_machine/utility/clock.h"

namespace machine_tarvo_test {
namespace {

using kelmon_test::Script;
using orvis::arm_control::machine::utility::GetNow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;

// The requests from the emergency-stop recovery on, as the machine sends them.
std::vector<std::string> StartupRequests(const kelmon_test::FakeController& fake) {
  // The name list is searched for the recovery request and everything sent before it is dropped.
  // If that request was never sent, find returns end and the result is empty, which the
  // refused-connection case relies on. Callers must check for empty before calling back().
  std::vector<std::string> names = RequestNames(fake);
  const auto first = std::find(names.begin(), names.end(), "c rsc.emer_stop.reset");
  return std::vector<std::string>(first, names.end());
}

// The parameters of the requests named `name`, in order.
std::vector<Json::Value> ParamsOf(const kelmon_test::FakeController& fake,
                                  const std::string& name) {
  std::vector<Json::Value> params;
  for (const kelmon_test::LoggedRequest& request : fake.requests()) {
    // A request counts only if its parameters are an object with `name` as a key. isObject comes
    // first because isMember may not be asked of an array or a plain value.
    if (request.params.isObject() && request.params.isMember(name)) {
      params.push_back(request.params[name]);
    }
  }
  return params;
}

// Builds the value a device.io.dorsel request is compared with. Json equality covers the whole
// object, so an extra or missing member in the request fails the match too.
Json::Value Panel(const char* vout, const char* mode) {
  Json::Value panel;
  panel["vout"] = vout;
  panel["mode"] = mode;
  return panel;
}

using MachineTarvoStartupTest = MachineTarvoTest;

TEST_F(MachineTarvoStartupTest, PreparesTheArmInOrderAndStartsTheStream) {
  ASSERT_TRUE(StartMachine());
  // ElementsAre fixes both the order and the number of requests: one added, dropped or moved
  // anywhere after the recovery breaks this test. The two dorsel requests look alike here; their
  // parameters below tell them apart.
  EXPECT_THAT(
      StartupRequests(fake_),
      ElementsAre("c rsc.emer_stop.reset", "c sys.mode.switch", "c sys.power.off", "c sys.power.on",
                  "s eci.loss_rate", "s device.io.dorsel", "s device.io.dorsel", "s eci.fields.out",
                  "s eci.port", "c eci.pub.start"));
  EXPECT_THAT(ParamsOf(fake_, "sys.mode.switch"), ElementsAre(Json::Value("auto")));
  EXPECT_THAT(ParamsOf(fake_, "eci.loss_rate"), ElementsAre(Json::Value(90)));
  // The panel is first switched off in "ai" mode and then set to 24v with rs485, so the order of
  // the two values matters as much as the values.
  EXPECT_THAT(ParamsOf(fake_, "device.io.dorsel"),
              ElementsAre(Panel("off", "ai"), Panel("24v", "rs485")));
  EXPECT_THAT(ParamsOf(fake_, "eci.pub.start"), ElementsAre(Json::Value(kControlLoopMs)));
  // The fields are compared as a set, so the machine may ask for them in any order, but a field
  // more or less fails.
  EXPECT_THAT(arm_.streamedFields(),
              UnorderedElementsAre("pos_abc_m", "tau_m", "q_m", "dq_m", "pos_vel_m", "pos_acc_m"));
  // These four checks read the fake arm's resulting state, not the requests, so they show that the
  // requests also took effect.
  EXPECT_EQ(arm_.power(), "on");
  EXPECT_EQ(arm_.mode(), "auto");
  EXPECT_EQ(arm_.panelVout(), "24v");
  EXPECT_EQ(arm_.panelMode(), "rs485");
}

TEST_F(MachineTarvoStartupTest, LogsTheConnectionAndTheToleranceStepsDuration) {
  ASSERT_TRUE(StartMachine());
  EXPECT_TRUE(LoggedExactly(
      log_, spdlog::level::info,
      "tarvo connect to " + fake_.address() + ", host ip " + fake_.libraryAddress() + " success"));
  const std::vector<std::string> infos = LinesAt(log_, spdlog::level::info);
  // The pattern accepts the forms a formatted floating-point number can take, such as 3, 0.52 or
  // 1.2e-05, because the measured time may be very small. regex_match needs the entire line to
  // fit, hence the escaped full stop at the end.
  const std::regex duration(R"(SetRtNetworkTolerance cost time is \d+(\.\d+)?(e-?\d+)? ms\.)");
  EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [&](const std::string& line) {
    return std::regex_match(line, duration);
  }));
  EXPECT_TRUE(LinesAt(log_, spdlog::level::err).empty());
}

// Each value is different, with the whole part naming the field and the decimal the axis, so two
// swapped fields or a shifted index show up at once. All of it is set before the start, so that
// the first record already carries it.
TEST_F(MachineTarvoStartupTest, FirstStatusCarriesEveryStreamedField) {
  arm_.setJointState({{0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
                      {1.1, 1.2, 1.3, 1.4, 1.5, 1.6},
                      {2.1, 2.2, 2.3, 2.4, 2.5, 2.6}});
  // "trans" is expected to end up as the position and "rot" as the orientation of the Cartesian
  // record.
  Json::Value posture;
  for (const double value : {3.1, 3.2, 3.3}) posture["trans"].append(value);
  for (const double value : {3.4, 3.5, 3.6}) posture["rot"].append(value);
  arm_.setPosture(posture);
  // Six doubles travel in one field: the first three come out as the linear part and the last
  // three as the angular part, so 4.1 to 4.3 are linear and 4.4 to 4.6 angular velocity. The
  // acceleration field is split the same way.
  fake_.setStateField("pos_vel_m", kelmon_test::leDoubles({4.1, 4.2, 4.3, 4.4, 4.5, 4.6}));
  fake_.setStateField("pos_acc_m", kelmon_test::leDoubles({5.1, 5.2, 5.3, 5.4, 5.5, 5.6}));
  // Taken ahead of the start because the record may be stamped at any moment once the status
  // thread runs. Together with the second GetNow below it brackets the stamp on the same clock.
  const double before = GetNow();
  ASSERT_TRUE(StartMachine());

  MachineBase::Info info;
  ASSERT_TRUE(machine_->GetStatus(info, 5.0, true));
  ASSERT_TRUE(info.joint.valid);
  EXPECT_GE(info.time_stamp, before);
  EXPECT_LE(info.time_stamp, GetNow());
  EXPECT_THAT(info.joint.values, ElementsAre(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
  EXPECT_TRUE(info.joint_vel.valid);
  EXPECT_THAT(info.joint_vel.values, ElementsAre(1.1, 1.2, 1.3, 1.4, 1.5, 1.6));
  EXPECT_TRUE(info.effort.valid);
  EXPECT_THAT(info.effort.values, ElementsAre(2.1, 2.2, 2.3, 2.4, 2.5, 2.6));
  const MachineBase::CatInfo& cat = info.cat_info;
  EXPECT_TRUE(cat.valid);
  // The comparison is exact, without a tolerance: the values must pass through the stream
  // unchanged, with no unit conversion or rounding.
  EXPECT_EQ(cat.position, Eigen::Vector3d(3.1, 3.2, 3.3));
  EXPECT_EQ(cat.orientation, Eigen::Vector3d(3.4, 3.5, 3.6));
  EXPECT_EQ(cat.linear_velocity, Eigen::Vector3d(4.1, 4.2, 4.3));
  EXPECT_EQ(cat.angular_velocity, Eigen::Vector3d(4.4, 4.5, 4.6));
  EXPECT_EQ(cat.linear_acceleration, Eigen::Vector3d(5.1, 5.2, 5.3));
  EXPECT_EQ(cat.angular_acceleration, Eigen::Vector3d(5.4, 5.5, 5.6));
  // No external effort is among the streamed fields, so its part of the record must stay marked
  // invalid.
  EXPECT_FALSE(info.ext_effort.valid);
}

TEST_F(MachineTarvoStartupTest, SpendsTheFixedWaitsOfTheRealArm) {
  const auto start = std::chrono::steady_clock::now();
  // Default-constructed waits stand in for the shortened ones, so this test really takes the time.
  // Only a lower bound is checked, since a busy host can make the start longer but never shorter.
  ASSERT_TRUE(StartMachine(TarvoWaits{}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2600ms);
}

TEST_F(MachineTarvoStartupTest, ReportsARefusedRecoveryAfterItsWait) {
  fake_.script("c", "rsc.emer_stop.reset", Script::missingKey());
  EXPECT_FALSE(StartMachine(TarvoWaits{}));
  // Taken directly after the start returns, so that the span from the recovery request to here
  // contains the wait and little else.
  const auto end = std::chrono::steady_clock::now();
  const std::vector<kelmon_test::LoggedRequest> requests = fake_.requests();
  const auto recovery = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
    return request.params.isObject() && request.params.isMember("rsc.emer_stop.reset");
  });
  // This has to be an ASSERT: the iterator is dereferenced on the next line, and the end iterator
  // must not be.
  ASSERT_NE(recovery, requests.end());
  EXPECT_GE(end - recovery->time, 500ms);
  EXPECT_EQ(StartupRequests(fake_).back(), "c rsc.emer_stop.reset");
}

// One way for the start-up to fail and what follows from it.
struct StartupFailure {
  // Also becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters and digits.
  const char* name;
  // Runs before the machine is started, so the fault is in place by the first connection attempt.
  std::function<void(kelmon_test::FakeController&, kelmon_test::FakeArm&)> arrange;
  int code;                               // of the error-code check line; 0: none
  std::vector<std::string> failed_steps;  // check lines "<step> failed file", in order
  // An empty string means that no last request is checked.
  const char* last_request;               // the last request of the start-up
  bool powered_off_after;                 // the motors switched off behind the failure
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const StartupFailure& failure, std::ostream* out) { *out << failure.name; }

class MachineTarvoStartupFailureTest : public MachineTarvoTest,
                                       public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(MachineTarvoStartupFailureTest, FailsWithItsCheckLines) {
  const StartupFailure& failure = GetParam();
  failure.arrange(fake_, arm_);
  EXPECT_FALSE(StartMachine());
  // A failed start must not leave a status thread behind.
  EXPECT_FALSE(machine_->machine_status_thread_.joinable());

  std::vector<std::string> steps;
  std::string code_line;
  for (const std::string& line : LinesAt(log_, spdlog::level::err)) {
    const std::size_t failed = line.find(" failed file ");
    // A check line such as "InitRobot() failed file ..." yields the step "InitRobot()". The
    // connection error is left out by its prefix, as it is no check line; rfind with position 0 is
    // a starts-with test.
    if (failed != std::string::npos && line.rfind("tarvo connect", 0) != 0) {
      steps.push_back(line.substr(0, failed));
    }
    if (line.rfind("check file ", 0) == 0) code_line = line;
  }
  EXPECT_THAT(steps, ElementsAreArray(failure.failed_steps));
  if (failure.code != 0) {
    EXPECT_THAT(code_line, ::testing::HasSubstr(" ec error code " + std::to_string(failure.code) +
                                                " message: "));
  } else {
    EXPECT_EQ(code_line, "");
  }

  const std::vector<std::string> requests = StartupRequests(fake_);
  if (failure.last_request[0] != '\0') {
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), failure.last_request);
  }
  // A start-up sends one power-off of its own ahead of the power-on. A failure after the power-on
  // adds a second, so two means the motors were switched off again; an earlier failure leaves none
  // or one.
  const auto power_offs = std::count(requests.begin(), requests.end(), "c sys.power.off");
  if (failure.powered_off_after) {
    EXPECT_EQ(power_offs, 2);
    EXPECT_EQ(arm_.power(), "off");
    EXPECT_TRUE(
        LoggedExactly(log_, spdlog::level::info, "start up failed, motor power switched off"));
  } else {
    EXPECT_LE(power_offs, 1);
  }
}

// The scripted reply value comes back as the error code, which is why the cases using this mostly
// expect -1.
void Refuse(kelmon_test::FakeController& fake, const char* kind, const char* name) {
  fake.script(kind, name, Script::value(Json::Value(-1)));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MachineTarvoStartupFailureTest,
    ::testing::Values(StartupFailure{"ConnectionRefused",
                                     [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                                       // With nobody listening no request gets through, so there
                                       // is neither an error code nor a last request to expect.
                                       fake.stopListening();
                                     },
                                     0,
                                     {"InitRobot()", "InitMyClass()"},
                                     "",
                                     false},
                      StartupFailure{"RecoveryUnanswered",
                                     [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                                       fake.script("c", "rsc.emer_stop.reset",
                                                   Script::missingKey());
                                     },
                                     257,
                                     {"InitRobot()", "InitMyClass()"},
                                     "c rsc.emer_stop.reset",
                                     false},
                      StartupFailure{"ModeRefused",
                                     [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                                       Refuse(fake, "c", "sys.mode.switch");
                                     },
                                     -1,
                                     {"InitRobot()", "InitMyClass()"},
                                     "c sys.mode.switch",
                                     false},
                      StartupFailure{"PowerOffRefused",
                                     [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                                       // The last request here is the start-up's own power-off,
                                       // refused, and no second one follows, so the last field
                                       // stays false.
                                       Refuse(fake, "c", "sys.power.off");
                                     },
                                     -1,
                                     {"InitRobot()", "InitMyClass()"},
                                     "c sys.power.off",
                                     false},
                      StartupFailure{"PowerOnRefused",
                                     [](kelmon_test::FakeController&, kelmon_test::FakeArm& arm) {
                                       // Power-on is not scripted: the alarm makes the fake arm
                                       // itself refuse it, with its own code -514. As the motors
                                       // never came on, no power-off follows.
                                       arm.raiseServoAlarm();
                                     },
                                     -514,
                                     {"InitRobot()", "InitMyClass()"},
                                     "c sys.power.on",
                                     false},
                      StartupFailure{"ToleranceRefused",
                                     [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                                       // The first step after the power-on. From here on each
                                       // failure ends with a power-off as the last request, and
                                       // the failed step is logged ahead of the two that enclose
                                       // it.
                                       Refuse(fake, "s", "eci.loss_rate");
                                     },
                                     -1,
                                     {"SetRtNetworkTolerance()", "InitRobot()", "InitMyClass()"},
                                     "c sys.power.off",
                                     true},
                      StartupFailure{"ToolPortOffRefused",
                                     [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                                       // Refuses the request whatever its parameters, so the first
                                       // of the two panel settings already fails.
                                       Refuse(fake, "s", "device.io.dorsel");
                                     },
                                     -1,
                                     {"Rs485Init()", "InitRobot()", "InitMyClass()"},
                                     "c sys.power.off",
                                     true},
                      StartupFailure{"ToolPortOnRefused",
                                     [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                                       fake.script(
                                           "s", "device.io.dorsel",
                                           Script::compute([](const Json::Value& params) {
                                             // The "off" setting passes with 0 and only the 24v
                                             // one gets -1, which moves the failure to the second
                                             // panel request.
                                             return Json::Value(params["vout"] == "24v" ? -1 : 0);
                                           }));
                                     },
                                     -1,
                                     {"Rs485Init()", "InitRobot()", "InitMyClass()"},
                                     "c sys.power.off",
                                     true},
                      StartupFailure{"StreamRefused",
                                     [](kelmon_test::FakeController& fake, kelmon_test::FakeArm&) {
                                       // Although the reply is -1, no error-code line is expected
                                       // for this step, hence the 0 below.
                                       Refuse(fake, "c", "eci.pub.start");
                                     },
                                     0,
                                     {"StartRec()", "InitRobot()", "InitMyClass()"},
                                     "c sys.power.off",
                                     true}),
    [](const ::testing::TestParamInfo<StartupFailure>& info) { return info.param.name; });

TEST_F(MachineTarvoStartupTest, AnUnreachableControllerIsLoggedWithBothAddresses) {
  fake_.stopListening();
  EXPECT_FALSE(StartMachine());
  const std::vector<std::string> errors = LinesAt(log_, spdlog::level::err);
  ASSERT_FALSE(errors.empty());
  // The connection error must be the first error logged, ahead of the check lines of the enclosing
  // steps.
  EXPECT_THAT(errors.front(), StartsWith("tarvo connect to " + fake_.address() + ", host ip " +
                                         fake_.libraryAddress() + " failed, error is "));
  // The prefix was matched above; a line longer than the fixed text plus both addresses therefore
  // has at least one character of error text after "error is ".
  EXPECT_GT(errors.front().size(),
            std::string("tarvo connect to , host ip  failed, error is ").size() +
                fake_.address().size() + fake_.libraryAddress().size());
}

// The shared sections only, as another machine's configuration has them.
class OtherMachineConfig : public orvis::arm_control::machine::MachineConfigBase {
 protected:
  // Succeeds without reading anything, so that loading passes and the refusal can only come from
  // the machine's Init.
  bool LoadMyConfig(const std::string&) override { return true; }
};

TEST_F(MachineTarvoStartupTest, AConfigurationOfAnotherMachineIsRefusedBeforeTheRobot) {
  auto config = std::make_shared<OtherMachineConfig>();
  ASSERT_TRUE(config->LoadFromFile(WriteConfig()));
  machine_ = std::make_shared<TestableMachineTarvo>(ShortWaits());
  EXPECT_FALSE(machine_->Init(config));
  EXPECT_EQ(machine_->robot_, nullptr);
  // The type of the configuration is checked before any connection is made: no robot object exists
  // and the fake saw no request.
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_TRUE(
      LoggedExactly(log_, spdlog::level::err, "the machine configuration is no tarvo config"));
}

// Uses no fixture, and so no fake controller or configuration. The machine's destructor at the end
// of the scope is part of the test: it must cope with a null robot.
TEST(MachineTarvoLifecycle, AMachineNeverStartedHasNothingToRelease) {
  TestableMachineTarvo machine;
  EXPECT_EQ(machine.robot_, nullptr);
  EXPECT_EQ(machine.control_mode_, 4);
  EXPECT_EQ(machine.info_source_.load(), MachineTarvo::GET_INFO_SOURCE_QUERY);
}

}  // namespace
}  // namespace machine_tarvo_test
