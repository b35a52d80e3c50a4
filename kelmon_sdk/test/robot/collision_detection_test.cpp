// Collision detection on the collaborative arms of 5, 6 and 7 axes and on the industrial arm.
#include <gmock/gmock.h>

#include <array>
#include <chrono>
#include <limits>
#include <string>

#include "utilities_fixture.h"

namespace collision_detection_test {

using namespace kelmon_test;
using namespace std::chrono_literals;
using tarvo::StopLevel;
using ::testing::HasSubstr;

// Turns collision detection on and off against the fake arm and compares what was sent under this
// topic, what the arm then holds and what the logs say. The reply scripted for the topic decides
// which code the caller gets back. The cases for other arms drop the fixture's robot, load an info
// record into the arm and only then connect, because connecting is when a robot asks for that
// record.
constexpr const char* kTopic = "safety.collision_detection";

// The fake arm's info record with `joints` joints of `workType`.
Json::Value armInfo(int joints, const char* workType = "cobot") {
  Json::Value info = parseJson(R"({"id": "ABCDEFGHIJKLMNOP", "type": "TVR5-Q800-H4T3N4P"})");
  // Only the joint count and the work type vary; a record of 5 or 7 joints still carries the same
  // id and type text.
  info["joint_num"] = joints;
  info["work_type"] = workType;
  return info;
}

using SdkCollisionDetectionTest = UtilitiesTest;

TEST_F(SdkCollisionDetectionTest, EachStopLevelSendsItsReaction) {
  // A different value for each axis makes a swapped or repeated one show up. The text form serves
  // twice, parsed as the expected JSON and searched for in the log, so its spacing has to match
  // the logged list.
  const std::array<double, 6> sensitivity{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const std::string sensitivityText = "[0.1, 0.2, 0.3, 0.4, 0.5, 0.6]";
  // stop0 and stop1 go out as the same "stop1" behaviour and differ only in the log. For
  // suppleStop the last argument is sent as "compliance" in place of a fallback, with an upper
  // limit only: 2.5 becomes 1.0, while 0.3 and -0.5 pass unchanged. A level outside the
  // enumeration, here 7, is sent as "stop1" and logged as "invalid".
  const struct {
    StopLevel level;
    double fallback;
    const char* reaction;  // the parameters besides "enable" and "sensitivity"
    const char* logText;
  } rows[] = {
      {StopLevel::stop0, 0.01, R"({"action": {"behaviour": "stop1", "fallback": 0.01}})", "stop0"},
      {StopLevel::stop1, 0.01, R"({"action": {"behaviour": "stop1", "fallback": 0.01}})", "stop1"},
      {StopLevel::stop2, 0.2, R"({"action": {"behaviour": "pause", "fallback": 0.2}})", "stop2"},
      {StopLevel::suppleStop, 2.5, R"({"action": {"behaviour": "fcimpedstop"}, "compliance": 1.0})",
       "suppleStop"},
      {StopLevel::suppleStop, 0.3, R"({"action": {"behaviour": "fcimpedstop"}, "compliance": 0.3})",
       "suppleStop"},
      {StopLevel::suppleStop, -0.5,
       R"({"action": {"behaviour": "fcimpedstop"}, "compliance": -0.5})", "suppleStop"},
      {static_cast<StopLevel>(7), 0.4, R"({"action": {"behaviour": "stop1", "fallback": 0.4}})",
       "invalid"},
  };
  for (const auto& row : rows) {
    // The log shows the argument as the caller gave it, so the row that sends a compliance of 1.0
    // still logs 2.5.
    const std::string fallbackText = fmt::format("{}", row.fallback);
    SCOPED_TRACE(std::string(row.logText) + " " + fallbackText);
    robot_->enableCollisionDetection(sensitivity, row.level, row.fallback, ec_);
    EXPECT_TRUE(hasCode(ec_, 0));
    // Whole objects are compared, so a stray member, such as a fallback in a suppleStop request,
    // fails the row.
    Json::Value expected = parseJson(row.reaction);
    expected["enable"] = true;
    expected["sensitivity"] = parseJson(sensitivityText);
    EXPECT_EQ(sent(kTopic), expected);
    EXPECT_EQ(arm_.collisionDetection(), expected);
    EXPECT_TRUE(log_.contains(line("enableCollisionDetection end, sensitivity: " + sensitivityText +
                                   ", behaviour: " + row.logText + ", fallback: " + fallbackText +
                                   " (0)")));
    // The global log gets the line of the call itself, without a code; the robot's own log gets
    // the "end" line with the code in brackets.
    EXPECT_THAT(globalLogText(), HasSubstr(line("enableCollisionDetection " + sensitivityText +
                                                ", " + row.logText + ", " + fallbackText)));
  }

  robot_->disableCollisionDetection(ec_);
  EXPECT_TRUE(hasCode(ec_, 0));
  // The arm's record is replaced, not merged: nothing of the last enable's action or sensitivities
  // remains beside the flag.
  EXPECT_EQ(sent(kTopic), parseJson(R"({"enable": false})"));
  EXPECT_EQ(arm_.collisionDetection(), parseJson(R"({"enable": false})"));
  EXPECT_TRUE(log_.contains(line("disableCollisionDetection end (0)")));
  // The line break belongs to the expected text: it keeps the "disableCollisionDetection end" line
  // from matching.
  EXPECT_THAT(globalLogText(), HasSubstr(line("disableCollisionDetection\n")));
}

// Both operations read the same reply but treat -1 differently: enabling turns it into 264,
// disabling hands it on as -1. Another integer, such as -14, reaches the caller unchanged from
// both, and a reply that is not an integer gives 257.
TEST_F(SdkCollisionDetectionTest, TheAnswerBecomesTheCode) {
  const std::array<double, 6> sensitivity{};
  const struct {
    const char* what;
    Script reply;
    int enableCode;
    int disableCode;
  } rows[] = {
      {"-1: a duplicate enable, a failed disable", Script::value(-1), 264, -1},
      {"the controller's code", Script::value(-14), -14, -14},
      {"a text", Script::value("done"), 257, 257},
      {"a real", Script::value(0.5), 257, 257},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Scripted once per row, the reply has to answer the enable and the disable that follow.
    fake_.script("c", kTopic, row.reply);
    robot_->enableCollisionDetection(sensitivity, StopLevel::stop1, 0.01, ec_);
    EXPECT_TRUE(hasCode(ec_, row.enableCode));
    robot_->disableCollisionDetection(ec_);
    EXPECT_TRUE(hasCode(ec_, row.disableCode));
  }
  EXPECT_TRUE(
      log_.contains(line("enableCollisionDetection end, sensitivity: [0, 0, 0, 0, 0, 0], "
                         "behaviour: stop1, fallback: 0.01 (264)")));
  EXPECT_TRUE(log_.contains(line("disableCollisionDetection end (-1)")));

  // Shortened only from here on, so the rows above keep the ordinary wait. With no answer within
  // 300 ms the call ends with 263, and its end line is still logged.
  ScopedLinkTimeouts shortWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 300ms));
  fake_.script("c", kTopic, Script::silent());
  robot_->enableCollisionDetection(sensitivity, StopLevel::stop2, 0.01, ec_);
  EXPECT_TRUE(hasCode(ec_, 263));
  EXPECT_TRUE(
      log_.contains(line("enableCollisionDetection end, sensitivity: [0, 0, 0, 0, 0, 0], "
                         "behaviour: stop2, fallback: 0.01 (263)")));
}

// A NaN or an infinity in either argument gives 259 before anything reaches the link. The rows put
// the bad value in the middle of the array, at its end with a negative sign, and in the fallback.
TEST_F(SdkCollisionDetectionTest, NumbersThatAreNotFiniteAreRefusedUnsent) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::array<double, 6> sensitivity;
    double fallback;
  } rows[] = {
      {"a NaN sensitivity", {0.1, kNaN, 0.3, 0.4, 0.5, 0.6}, 0.01},
      {"an infinite sensitivity", {0.1, 0.2, 0.3, 0.4, 0.5, -kInf}, 0.01},
      {"a NaN fallback", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, kNaN},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // An unchanged request count is the proof that nothing was sent; the code alone would not show
    // it.
    const std::size_t before = fake_.requests().size();
    robot_->enableCollisionDetection(row.sensitivity, StopLevel::stop2, row.fallback, ec_);
    EXPECT_TRUE(hasCode(ec_, 259));
    EXPECT_EQ(fake_.requests().size(), before);
  }
}

TEST_F(SdkCollisionDetectionTest, FiveAndSevenAxesSendTheirSensitivities) {
  robot_.reset();  // one robot object per controller at a time
  {
    // The record has to be in place before connecting. The enclosing block destroys this robot
    // before the seven-axis one connects, which keeps to one robot object at a time.
    arm_.setInfo(armInfo(5));
    tarvo::pavlinKq5Robot five;
    ASSERT_NO_THROW(five.connectToRobot(fake_.address(), fake_.libraryAddress()));
    five.enableCollisionDetection({1, 2, 3, 4, 5}, StopLevel::stop2, 0.5, ec_);
    EXPECT_TRUE(hasCode(ec_, 0));
    // JsonCpp treats an integer and a real as unequal, so the expected numbers are written 1.0 and
    // not 1.
    EXPECT_EQ(arm_.collisionDetection()["sensitivity"], parseJson("[1.0, 2.0, 3.0, 4.0, 5.0]"));
  }
  arm_.setInfo(armInfo(7));
  tarvo::pavlinOvikRobot seven;
  ASSERT_NO_THROW(seven.connectToRobot(fake_.address(), fake_.libraryAddress()));
  seven.enableCollisionDetection({1, 2, 3, 4, 5, 6, 7}, StopLevel::suppleStop, 0.5, ec_);
  EXPECT_TRUE(hasCode(ec_, 0));
  // 0.5 is below the compliance limit of 1.0 and arrives as given.
  EXPECT_EQ(arm_.collisionDetection(),
            parseJson(R"({"enable": true, "action": {"behaviour": "fcimpedstop"},
                          "compliance": 0.5,
                          "sensitivity": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0]})"));
  seven.disableCollisionDetection(ec_);
  EXPECT_TRUE(hasCode(ec_, 0));
  EXPECT_EQ(arm_.collisionDetection(), parseJson(R"({"enable": false})"));
}

TEST_F(SdkCollisionDetectionTest, TheIndustrialArmAlwaysStopsWithItsFallback) {
  robot_.reset();
  arm_.setInfo(armInfo(6, "industrial"));
  // Declared before the robot, the logger is destroyed after it. It is installed before connecting
  // so that the robot keeps it as its log.
  CaptureLogger standardLog;
  tarvo::StandardRobot standard;
  standardLog.install(standard);
  ASSERT_NO_THROW(standard.connectToRobot(fake_.address(), fake_.libraryAddress()));

  standard.enableCollisionDetection({6, 5, 4, 3, 2, 1}, 2.5, ec_);
  EXPECT_TRUE(hasCode(ec_, 0));
  EXPECT_EQ(arm_.collisionDetection(),
            parseJson(R"({"enable": true, "action": {"behaviour": "stop1", "fallback": 2.5},
                          "sensitivity": [6.0, 5.0, 4.0, 3.0, 2.0, 1.0]})"));
  EXPECT_THAT(globalLogText(), HasSubstr(line("enableCollisionDetection [6, 5, 4, 3, 2, 1], 2.5")));
  EXPECT_TRUE(standardLog.contains(
      line("enableCollisionDetection end, sensitivity: [6, 5, 4, 3, 2, 1], fallback: 2.5 (0)")));
  standard.disableCollisionDetection(ec_);
  EXPECT_TRUE(hasCode(ec_, 0));
  EXPECT_EQ(arm_.collisionDetection(), parseJson(R"({"enable": false})"));
  EXPECT_TRUE(standardLog.contains(line("disableCollisionDetection end (0)")));

  // The industrial arm maps -1 as the collaborative one does: 264 when enabling, -1 when
  // disabling.
  fake_.script("c", kTopic, Script::value(-1));
  standard.enableCollisionDetection({}, 0.1, ec_);
  EXPECT_TRUE(hasCode(ec_, 264));
  standard.disableCollisionDetection(ec_);
  EXPECT_TRUE(hasCode(ec_, -1));
}

}  // namespace collision_detection_test
