// Input simulation, NTP, the teach-pendant switch and the DH parameters against the fake arm.
#include <gmock/gmock.h>

#include <chrono>
#include <functional>

#include "json_test_util.h"
#include "utilities_fixture.h"

namespace {

using namespace kelmon_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using SdkUtilitiesTest = UtilitiesTest;

// The cases share one robot and one fake arm and run top to bottom, so a later case sees the state
// an earlier one left. The checks after the loop depend on this: simulation is switched on, then
// off, and must end up off.
TEST_F(SdkUtilitiesTest, EachSwitchOnItsTopic) {
  const struct {
    const char* name;
    std::function<void(tarvo::pavlinRobot&, std::error_code&)> call;
    const char* params;
  } cases[] = {
      {"device.io.simu.on", [](auto& robot, auto& ec) { robot.setSimulationMode(true, ec); },
       "null"},
      {"device.io.simu.off", [](auto& robot, auto& ec) { robot.setSimulationMode(false, ec); },
       "null"},
      {"sys.set_teach_pendant", [](auto& robot, auto& ec) { robot.setTeachPendantMode(true, ec); },
       R"({"with": true})"},
      {"sys.ntp.config", [](auto& robot, auto& ec) { robot.configNtp("pool.local", ec); },
       R"({"server": "pool.local"})"},
      {"sys.ntp.sync", [](auto& robot, auto& ec) { robot.syncTimeWithServer(ec); }, "null"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Starts with an error set, so the check below passes only if a successful call clears the
    // caller's code rather than leaving it alone.
    std::error_code ec = code(1);
    row.call(*robot_, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(sent(row.name), parseJson(row.params));
  }
  EXPECT_FALSE(arm_.inputSimulation());
  EXPECT_TRUE(arm_.teachPendant());
  EXPECT_EQ(arm_.ntpServer(), "pool.local");
  EXPECT_TRUE(log_.contains(line("setTeachPendantMode, enable: true (0)")));
  EXPECT_THAT(globalLogText(), HasSubstr(line("setTeachPendantMode, enable: true (0)")));

  // The table left simulation off, so this call shows that "on" really reaches the arm's state and
  // not just the topic.
  std::error_code ec;
  robot_->setSimulationMode(true, ec);
  EXPECT_TRUE(arm_.inputSimulation());
  // An answer that is text instead of a number turns into code 257, while a negative number such
  // as -5 below is handed on unchanged as the code.
  fake_.script("c", "device.io.simu.on", Script::value("on"));
  robot_->setSimulationMode(true, ec);
  EXPECT_EQ(ec, code(257));
  fake_.script("c", "sys.set_teach_pendant", Script::value(-5));
  robot_->setTeachPendantMode(false, ec);
  EXPECT_EQ(ec, code(-5));
  // A failed switch is logged as well, with the requested value and the returned code in the
  // parentheses.
  EXPECT_TRUE(log_.contains(line("setTeachPendantMode, enable: false (-5)")));
}

// The code is followed directly by the message; the line goes to the robot's log only.
TEST_F(SdkUtilitiesTest, NtpLines) {
  // How an answer splits into code and message: an integer "error" is the code, and the message
  // comes from "msg" in "data" or from "data" itself when that is text. An "error" of "x" counts
  // as 0 and a "data" of 5 adds no message, giving "(0)". A bare -7 is the code alone.
  const struct {
    const char* reply;
    int code;
    const char* line;
  } cases[] = {
      {R"({"error": -10065, "data": {"msg": "unreachable"}})", -10065,
       "configNtp pool (-10065unreachable)"},
      {R"({"data": "configured"})", 0, "configNtp pool (0configured)"},
      {R"({"error": "x", "data": 5})", 0, "configNtp pool (0)"},
      {"-7", -7, "configNtp pool (-7)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("c", "sys.ntp.config", Script::value(parseJson(row.reply)));
    std::error_code ec;
    robot_->configNtp("pool", ec);
    EXPECT_TRUE(hasCode(ec, row.code));
    // The log is not cleared between rows, so each row needs a line of its own; a repeated one
    // could be satisfied by an earlier row.
    EXPECT_TRUE(log_.contains(row.line));
    EXPECT_THAT(globalLogText(), Not(HasSubstr(row.line)));
  }
  std::error_code ec;
  robot_->syncTimeWithServer(ec);  // the fake has no server
  EXPECT_EQ(ec, code(-10065));
  EXPECT_TRUE(log_.contains("syncTimeWithServer (-10065no server)"));
  // Both searches are needed: "syncTimeWithServer" does not contain "Ntp", and the match is
  // case-sensitive.
  for (const CapturedLine& captured : log_.lines()) {
    if (captured.text.find("Ntp") != std::string::npos ||
        captured.text.find("syncTime") != std::string::npos) {
      EXPECT_THAT(captured.text, Not(HasSubstr("uid:")));
    }
  }
}

TEST_F(SdkUtilitiesTest, SyncWaitsItsOwnTime) {
  // The general request limit is set to 1 s and the sync limit to 2 s. A sync that used the
  // general limit would give up after about 1 s and fail the elapsed-time check below.
  LinkTimeouts timeouts = testTimeouts(&LinkTimeouts::request, 1s);
  timeouts.ntpSync = 2s;
  ScopedLinkTimeouts waits(timeouts);
  fake_.script("c", "sys.ntp.sync", Script::silent());
  const auto start = std::chrono::steady_clock::now();
  std::error_code ec;
  robot_->syncTimeWithServer(ec);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  // An unanswered sync ends in code 263, and as no reply brought a message the log shows the code
  // alone.
  EXPECT_EQ(ec, code(263));
  EXPECT_TRUE(log_.contains("syncTimeWithServer (263)"));
}

TEST_F(SdkUtilitiesTest, DhParameterRequests) {
  arm_.setConfig("KINEMATICS.DH_PARAMS", parseJson("[0.1, 0.2, 0.3]"));
  std::error_code ec = code(1);
  EXPECT_THAT(robot_->getRobotCfg_DHparam(true, ec), ElementsAre(0.1, 0.2, 0.3));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(sent("cfg.get"),
            parseJson(R"({"type": "json", "key": "KINEMATICS.DH_PARAMS", "func": "std"})"));
  // Asking for the standard set takes exactly one request; it carries "func": "std", which the
  // fallback request below does not.
  EXPECT_EQ(sentCount("cfg.get"), 1u);

  // Without the whole set the standard one is asked for.
  EXPECT_THAT(robot_->getRobotCfg_DHparam(false, ec), ElementsAre(0.1, 0.2, 0.3));
  EXPECT_FALSE(ec) << ec.message();
  // These two checks read successive requests, so their order matters: the whole set is asked for
  // first, the standard one second.
  EXPECT_EQ(sent("cfg.get"), parseJson(R"({"type": "json", "key": "KINEMATICS.DH_PARAMS_ALL"})"));
  EXPECT_EQ(sent("cfg.get"), parseJson(R"({"type": "json", "key": "KINEMATICS.DH_PARAMS"})"));

  // Once the whole set exists its first answer is enough. The total is 1 request for the standard
  // call, 2 with the fallback and 1 here, which makes 4.
  arm_.setConfig("KINEMATICS.DH_PARAMS_ALL", parseJson("[1, 2]"));
  EXPECT_THAT(robot_->getRobotCfg_DHparam(false, ec), ElementsAre(1, 2));
  EXPECT_EQ(sentCount("cfg.get"), 4u);
}

TEST_F(SdkUtilitiesTest, DhParameterReplies) {
  // Only an object whose "data" is absent or null leads to a second request. Wrong types, a bare
  // number, text, a bare array or a missing key end the call after the first. One bad element
  // voids the whole list: [1, "2"] gives no values, not {1}.
  const struct {
    Script reply;
    std::size_t requests;
    std::vector<double> values;
    int code;
  } cases[] = {
      {Script::value(parseJson(R"({"data": [1.5, -2]})")), 1, {1.5, -2}, 0},
      {Script::value(parseJson(R"({"data": [1, "2"]})")), 1, {}, 257},
      {Script::value(parseJson(R"({"data": {"a": 1}})")), 1, {}, 257},
      {Script::value(parseJson(R"({})")), 2, {}, 257},
      {Script::value(parseJson(R"({"data": null})")), 2, {}, 257},
      {Script::value(parseJson("-3")), 1, {}, -3},
      {Script::value(parseJson(R"("text")")), 1, {}, 257},
      {Script::value(parseJson("[1, 2]")), 1, {}, 257},
      {Script::missingKey(), 1, {}, 257},
  };
  for (const auto& row : cases) {
    // The row's index serves as its label. This needs the loop variable to be a reference, since
    // the subtraction is only valid for an element of the array itself.
    SCOPED_TRACE(&row - cases);
    fake_.script("c", "cfg.get", row.reply);
    // The count grows over all rows, so each row is measured as a difference.
    const std::size_t before = sentCount("cfg.get");
    std::error_code ec;
    EXPECT_EQ(robot_->getRobotCfg_DHparam(false, ec), row.values);
    EXPECT_TRUE(hasCode(ec, row.code));
    EXPECT_EQ(sentCount("cfg.get") - before, row.requests);
  }
  fake_.script("c", "cfg.get", Script::value(parseJson(R"({"data": null})")));
  std::error_code ec;
  EXPECT_THAT(robot_->getRobotCfg_DHparam(true, ec), IsEmpty());
  EXPECT_EQ(ec, code(257));
}

}  // namespace
