// Power, operating mode, robot information, servo alarm, e-stop reset and reboot.
#include <gmock/gmock.h>

#include "json_test_util.h"
#include "robot_fixture.h"

namespace {

using namespace kelmon_test;
using tarvo::OperateMode;
using tarvo::PowerState;
using ::testing::HasSubstr;
using ::testing::Not;

using SdkRobotPowerTest = RobotTest;

// The words are matched exactly and by case: "ON" or an empty string is still a readable reply and
// gives unknown with code 0, while a number, null, true, an array or an object gives unknown with
// 257. An unknown state therefore does not by itself mean a failed read; the code has to be looked
// at as well.
TEST_F(SdkRobotPowerTest, PowerStateReadsEachReply) {
  const struct {
    const char* reply;
    PowerState state;
    int code;
  } cases[] = {
      {R"("on")", PowerState::on, 0},       {R"("off")", PowerState::off, 0},
      {R"("estop")", PowerState::estop, 0}, {R"("gstop")", PowerState::gstop, 0},
      {R"("ON")", PowerState::unknown, 0},  {R"("")", PowerState::unknown, 0},
      {"3", PowerState::unknown, 257},       {"null", PowerState::unknown, 257},
      {"true", PowerState::unknown, 257},    {R"(["on"])", PowerState::unknown, 257},
      {R"({"power": "on"})", PowerState::unknown, 257},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "sys.power", Script::value(parseJson(row.reply)));
    // Starting from a non-zero code makes the rows with 0 prove that a good reply clears it; from
    // a fresh error_code, a call that never touched ec would pass them too.
    std::error_code ec = code(1);
    EXPECT_EQ(robot_->powerState(ec), row.state);
    EXPECT_EQ(ec.value(), row.code);
  }
  // With the request limit cut to 300 ms, the silent reply ends soon in 263, a code of its own
  // beside the 257 of unreadable replies.
  const ScopedLinkTimeouts shortWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 300ms));
  fake_.script("g", "sys.power", Script::silent());
  std::error_code ec;
  EXPECT_EQ(robot_->powerState(ec), PowerState::unknown);
  EXPECT_EQ(ec, code(263));
}

TEST_F(SdkRobotPowerTest, OperateModeReadsEachReply) {
  const struct {
    const char* reply;
    OperateMode mode;
    int code;
  } cases[] = {
      {R"("auto")", OperateMode::automatic, 0}, {R"("manual")", OperateMode::manual, 0},
      {R"("Auto")", OperateMode::unknown, 0},   {"1", OperateMode::unknown, 257},
      {"null", OperateMode::unknown, 257},      {R"({"mode": "auto"})", OperateMode::unknown, 257},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "sys.mode", Script::value(parseJson(row.reply)));
    std::error_code ec = code(1);
    EXPECT_EQ(robot_->operateMode(ec), row.mode);
    EXPECT_EQ(ec.value(), row.code);
  }
  // A reply without the asked key counts as unreadable, 257, and not as a timeout.
  fake_.script("g", "sys.mode", Script::missingKey());
  std::error_code ec;
  EXPECT_EQ(robot_->operateMode(ec), OperateMode::unknown);
  EXPECT_EQ(ec, code(257));
}

// Each command's wire name and parameters, and the controller's answer as the code.
TEST_F(SdkRobotPowerTest, CommandsSendTheirNamesAndReportTheAnswer) {
  using Call = std::function<void(tarvo::pavlinRobot&, std::error_code&)>;
  // Two rows are easy to misread: setOperateMode(unknown) sends "manual", and rebootSystem sends
  // the four-letter text "null", where the power and alarm commands send a JSON null.
  const struct {
    const char* name;
    Call call;
    const char* params;
  } cases[] = {
      {"sys.power.on", [](auto& r, auto& ec) { r.setPowerState(true, ec); }, "null"},
      {"sys.power.off", [](auto& r, auto& ec) { r.setPowerState(false, ec); }, "null"},
      {"sys.mode.switch", [](auto& r, auto& ec) { r.setOperateMode(OperateMode::automatic, ec); },
       R"("auto")"},
      {"sys.mode.switch", [](auto& r, auto& ec) { r.setOperateMode(OperateMode::manual, ec); },
       R"("manual")"},
      {"sys.mode.switch", [](auto& r, auto& ec) { r.setOperateMode(OperateMode::unknown, ec); },
       R"("manual")"},
      {"utils.reboot", [](auto& r, auto& ec) { r.rebootSystem(ec); }, R"("null")"},
      {"sys.servo.clear_alarm", [](auto& r, auto& ec) { r.clearServoAlarm(ec); }, "null"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.name) + " " + row.params);
    // The controller's integer comes back unchanged, so 0 must clear the starting 1 and -514 must
    // arrive with its sign.
    for (const int answer : {0, -514}) {
      fake_.script("c", row.name, Script::value(answer));
      std::error_code ec = code(1);
      row.call(*robot_, ec);
      EXPECT_EQ(ec.value(), answer);
      const std::optional<LoggedRequest> sent = fake_.waitForRequest(row.name, 2s);
      // Ends the test here if nothing arrived in 2 s, since the next line reads through the
      // optional.
      ASSERT_TRUE(sent);
      EXPECT_EQ(sent->params[row.name], parseJson(row.params));
    }
    // Answers of another kind, null and false among them, are no success.
    for (const char* wrong : {R"(["no code"])", "null", "false"}) {
      fake_.script("c", row.name, Script::value(parseJson(wrong)));
      std::error_code ec;
      row.call(*robot_, ec);
      EXPECT_EQ(ec, code(257)) << wrong;
      fake_.waitForRequest(row.name, 2s);
    }
  }
}

// A request for unknown succeeds and leaves the arm in manual, yet both logs name the mode asked
// for and not the one sent.
TEST_F(SdkRobotPowerTest, UnknownModeLogsUnknownTwice) {
  std::error_code ec = code(1);
  robot_->setOperateMode(OperateMode::unknown, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(arm_.mode(), "manual");
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("setOperationMode end, switch to unknown (0)"));
  EXPECT_THAT(globalLogText(), HasSubstr("setOperateMode unknown"));
}

TEST_F(SdkRobotPowerTest, ACommandOnADroppedLinkIsANetworkFailure) {
  std::error_code ec;
  robot_->disconnectFromRobot(ec);
  robot_->setOperateMode(OperateMode::automatic, ec);
  EXPECT_EQ(ec, code(256));
  robot_->setPowerState(true, ec);
  EXPECT_EQ(ec, code(256));
  robot_->rebootSystem(ec);
  EXPECT_EQ(ec, code(256));
}

TEST_F(SdkRobotPowerTest, RobotInfoRecord) {
  // Two replacements show in this record: an empty id reads as "default", and "version_3.0" wins
  // over "version", so 3.0.7 is expected and not 3.1.
  arm_.setInfo(parseJson(R"({"id": "", "mac": "m", "version": "3.1", "version_3.0": "3.0.7",
                             "type": "T", "joint_num": 7})"));
  std::error_code ec = code(1);
  const tarvo::Info info = robot_->robotInfo(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(info.id, "default");
  EXPECT_EQ(info.mac, "m");
  EXPECT_EQ(info.version, "3.0.7");
  EXPECT_EQ(info.type, "T");
  EXPECT_EQ(info.jointNum, 7);

  // A reply that is no object leaves a blank record with 257. The id stays empty here, because
  // "default" stands in for an empty id in a readable record, not for a failed read.
  for (const char* reply : {"[1]", R"("text")", "null"}) {
    SCOPED_TRACE(reply);
    arm_.setInfo(parseJson(reply));
    const tarvo::Info other = robot_->robotInfo(ec);
    EXPECT_EQ(ec, code(257));
    EXPECT_EQ(other.id, "");
    EXPECT_EQ(other.jointNum, 0);
  }
  const ScopedLinkTimeouts shortWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 300ms));
  fake_.script("g", "sys.info", Script::silent());
  EXPECT_EQ(robot_->robotInfo(ec).id, "");
  EXPECT_EQ(ec, code(263));
}

// The controller's answer to the reset is not passed on: with -5 scripted the call still ends in
// 0. Whether the stop is really gone shows at the next power command.
TEST_F(SdkRobotPowerTest, RecoverStateResetsOnlyTheEmergencyStop) {
  fake_.script("c", "rsc.emer_stop.reset", Script::value(-5));
  std::error_code ec = code(1);
  robot_->recoverState(1, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("recover state, item: 1, id: 0"));

  // The count is taken after item 1, so equality below means that item 2 was refused with 259
  // before anything was sent.
  const std::size_t before = fake_.requests().size();
  robot_->recoverState(2, ec);
  EXPECT_EQ(ec, code(259));
  EXPECT_EQ(fake_.requests().size(), before);
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("recover state, item: 2, id: 259"));
  EXPECT_THAT(globalLogText(), Not(HasSubstr("recover state, item: 2")));
}

// The real-arm machine's start-up: e-stop reset, automatic mode, power off then on.
TEST_F(SdkRobotPowerTest, StartUpRoadPowersTheArm) {
  // One ec runs through the four calls and the power command sets it anew, so the lambda returns
  // the result of the last step, switching the power on.
  const auto startUp = [this] {
    std::error_code ec;
    robot_->recoverState(1, ec);
    robot_->setOperateMode(OperateMode::automatic, ec);
    robot_->setPowerState(false, ec);
    robot_->setPowerState(true, ec);
    return ec;
  };
  EXPECT_FALSE(startUp());
  EXPECT_EQ(arm_.power(), "on");
  EXPECT_EQ(arm_.mode(), "auto");

  // While the stop is held, the start-up ends in -3 and the power stays "estop"; after the release
  // the same four calls bring the arm on again, with no new connection.
  arm_.pressEmergencyStop();
  EXPECT_EQ(startUp(), code(-3));
  EXPECT_EQ(arm_.power(), "estop");
  arm_.releaseEmergencyStop();
  EXPECT_FALSE(startUp());
  EXPECT_EQ(arm_.power(), "on");
  std::error_code ec;
  EXPECT_EQ(robot_->powerState(ec), PowerState::on);
}

}  // namespace
