// Jogging and the path check.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "json_test_util.h"
#include "motion_fixture.h"

namespace jog_path_check_test {

using namespace kelmon_test;
using tarvo::CartesianPosition;
using tarvo::JogOpt;
using ::testing::HasSubstr;

using SdkRobotJogTest = MotionTest;
using SdkRobotPathCheckTest = MotionTest;

// Jog tests check which rates and steps are accepted and which command a stop turns into. Path
// check tests look at the points sent and at how the reply becomes joints, a code and a point
// index. Both compare the requests recorded by the fake arm, counted from a mark where a test sets
// one. These three poses serve as start, auxiliary point and end; their translations differ, so a
// request shows which pose landed in which place.
const CartesianPosition kStart({0.5, 0.0, 0.25, 0.0, 0.0, 0.0});
const CartesianPosition kAux({0.4, 0.1, 0.25, 0.0, 0.0, 0.0});
const CartesianPosition kEnd({0.3, 0.2, 0.25, 0.0, 0.0, 0.0});
// Sent as "near" with the start point. Six values, one for each joint, and all different so that a
// changed order is seen.
const std::vector<double> kNear = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};

TEST_F(SdkRobotJogTest, RateAndStepLimits) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The lower limit belongs to the range: 0.01 is accepted and 0.005 is not. A step has to be
  // finite and above zero. The comparison with NaN is false either way, so that row guards against
  // a check that lets it slip through.
  const struct {
    double rate;
    double step;
    int code;
  } cases[] = {{0.005, 1, 258},        {0.01, 1, 0},  {1, 1, 0},
               {std::nan(""), 1, 258}, {0.5, 0, 258}, {0.5, kInf, 258}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << ", " << c.step);
    // The mark limits the check below to the requests of this row. The sync has to come before
    // that check, or a jog still on its way could pass for one never sent.
    mark();
    std::error_code ec;
    robot_->startJog(JogOpt::jointSpace, c.rate, c.step, 2, true, ec);
    EXPECT_EQ(ec.value(), c.code);
    syncWithFake();
    EXPECT_EQ(sentSinceMark("move.jog"), c.code == 0);
    robot_->stop(ec);  // ends the jog, or pauses
  }
  // The log shows the rate as a percentage, so the refused 0.005 of the first row reads 0.5%.
  EXPECT_THAT(robotLogText(*robot_),
              HasSubstr("startJog end, space: jointSpace, rate: 0.5%, step: 1, index: 2, "
                        "direction: true (258)"));
}

TEST_F(SdkRobotJogTest, StopEndsTheJogThenPauses) {
  std::error_code ec;
  robot_->startJog(JogOpt::world, 0.5, 0.1, 1, false, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(arm_.state(), "joging");
  const std::vector<LoggedRequest> jog = requestsSinceMark("move.jog");
  ASSERT_EQ(jog.size(), 1u);
  EXPECT_EQ(jog[0].params["move.jog"],
            parseJson(R"({"space": 0, "rate": 0.5, "step": 0.1, "index": 1, "direction": false})"));
  // The same call sends different commands: while a jog runs it is "move.stop", and once that has
  // been answered the next call is "move.pause".
  robot_->stop(ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(arm_.state(), "idle");
  robot_->stop(ec);
  EXPECT_FALSE(ec);
  std::vector<std::string> stops;
  for (const std::string& name : sentSinceMark()) {
    if (name == "c move.stop" || name == "c move.pause") stops.push_back(name);
  }
  EXPECT_EQ(stops, (std::vector<std::string>{"c move.stop", "c move.pause"}));
  EXPECT_EQ(requestsSinceMark("move.stop")[0].params["move.stop"],
            parseJson(R"({"task_space": 1})"));
  EXPECT_THAT(globalLogText(), HasSubstr("stop jogging"));
}

// A jog stop that got no answer leaves the jog to stop: the next stop is a "move.stop" again,
// not a pause, which would not end it.
TEST_F(SdkRobotJogTest, AJogStopWithoutAnAnswerIsSentAgain) {
  std::error_code ec;
  robot_->startJog(JogOpt::world, 0.5, 0.1, 1, false, ec);
  ASSERT_FALSE(ec) << ec.message();
  mark();
  {
    // The short wait applies inside this block alone, so the silent reply costs 200 ms and the
    // later stops get the usual time again.
    const ScopedLinkTimeouts silentWait(
        testTimeouts(&tarvo::internal::LinkTimeouts::request, 200ms));
    fake_.script("c", "move.stop", Script::silent());
    robot_->stop(ec);
    // 263 reports that no answer came; the robot must go on treating the jog as running.
    EXPECT_EQ(ec.value(), 263);
  }
  fake_.script("c", "move.stop", Script::value(0));
  robot_->stop(ec);
  EXPECT_FALSE(ec) << ec.message();
  robot_->stop(ec);
  syncWithFake();
  std::vector<std::string> stops;
  for (const std::string& name : sentSinceMark()) {
    if (name == "c move.stop" || name == "c move.pause") stops.push_back(name);
  }
  // Two stops come before the pause because the first was never answered; the answer to the second
  // is what ends the jog.
  EXPECT_EQ(stops, (std::vector<std::string>{"c move.stop", "c move.stop", "c move.pause"}));
}

TEST_F(SdkRobotPathCheckTest, OneTargetAnswersTheJoints) {
  // The arm is given the same joints that the check is expected to return.
  arm_.setJointPositions(kNear);
  std::error_code ec;
  EXPECT_EQ(robot_->checkPath(kStart, kNear, kEnd, ec), kNear);
  EXPECT_FALSE(ec) << ec.message();
  const std::vector<LoggedRequest> sent = requestsSinceMark("move.path.check");
  ASSERT_EQ(sent.size(), 1u);
  const Json::Value& params = sent[0].params["move.path.check"];
  EXPECT_EQ(params["point0"]["near"], parseJson("[0.1, 0.2, 0.3, 0.4, 0.5, 0.6]"));
  EXPECT_EQ(params["point0"]["trans"], parseJson("[0.5, 0.0, 0.25]"));
  EXPECT_EQ(params["point1"]["trans"], parseJson("[0.3, 0.2, 0.25]"));
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("checkPath (0)"));
}

TEST_F(SdkRobotPathCheckTest, APathSendsItsPointsAndARefusalNamesThePoint) {
  // The index counts segments while the result counts points. Three points make two segments, 0
  // from kStart to kAux and 1 from kAux to kEnd. Segment 1 fails at its end, kEnd, which is point
  // 2 of the list, so checkPath returns 2.
  fake_.script("c", "move.path.check",
               Script::value(parseJson(R"({"error": -1, "data": {"index": 1, "msg": "ik"}})")));
  std::vector<double> joints = {9};
  std::error_code ec;
  EXPECT_EQ(robot_->checkPath(kNear, {kStart, kAux, kEnd}, joints, ec), 2);
  EXPECT_EQ(ec.value(), -1);
  // The old content, a single 9, is replaced by six zeros when the controller refuses the path.
  EXPECT_EQ(joints, std::vector<double>(6, 0.0));
  const std::vector<LoggedRequest> sent = requestsSinceMark("move.path.check");
  ASSERT_EQ(sent.size(), 1u);
  const Json::Value params = sent[0].params["move.path.check"];
  ASSERT_EQ(params["path"].size(), 2u);
  EXPECT_EQ(params["path"][1]["point1"]["trans"], parseJson("[0.3, 0.2, 0.25]"));
  EXPECT_THAT(robotLogText(*robot_), HasSubstr("checkPath (-1ik)"));

  // One point makes no segment, so the call is refused with 259. In this case joints is left alone
  // and keeps its 9.
  joints = {9};
  EXPECT_EQ(robot_->checkPath(kNear, {kStart}, joints, ec), 0);
  EXPECT_EQ(ec.value(), 259);
  EXPECT_EQ(joints, std::vector<double>{9});
}

TEST_F(SdkRobotPathCheckTest, ACircleCarriesItsAngleOnlyWhenNotZero) {
  std::error_code ec;
  // The angle of 0 leaves "circle" out, and with it the rotation type, although one is passed. The
  // end of the arc travels as "point2", since the auxiliary point comes before it.
  robot_->checkPath(kStart, kNear, kAux, kEnd, ec, 0, tarvo::MoveCFCommand::fixedAxis);
  robot_->checkPath(kStart, kNear, kAux, kEnd, ec, 1.5, tarvo::MoveCFCommand::rotAxis);
  const std::vector<LoggedRequest> sent = requestsSinceMark("move.path.check");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(sent[0].params["move.path.check"].isMember("circle"));
  EXPECT_EQ(sent[0].params["move.path.check"]["point2"]["trans"], parseJson("[0.3, 0.2, 0.25]"));
  EXPECT_EQ(sent[1].params["move.path.check"]["circle"],
            parseJson(R"({"angle": 1.5, "rot_type": "rot_axis"})"));
}

TEST_F(SdkRobotPathCheckTest, RepliesOfEachShape) {
  // The number of joints is not checked, so [1, 2] is returned as it is. Data that is no array, or
  // a reply that is just text, gives an empty list without an error, so a caller should look at
  // the size too. One bad element gives 257 and no joints, while a bare negative number is the
  // code and comes with six zeros.
  const struct {
    const char* reply;
    std::vector<double> joints;
    int code;
  } cases[] = {
      {R"({"data": [1, 2]})", {1, 2}, 0},
      {R"({"error": 0, "data": "none"})", {}, 0},
      {R"({"error": 0, "data": [1, "x"]})", {}, 257},
      {"-5", std::vector<double>(6, 0.0), -5},
      {R"("text")", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fake_.script("c", "move.path.check", Script::value(parseJson(c.reply)));
    std::error_code ec;
    EXPECT_EQ(robot_->checkPath(kStart, kNear, kEnd, ec), c.joints);
    EXPECT_EQ(ec.value(), c.code);
  }
}

TEST_F(ArmTest, JogBeforeConnectingGives255) {
  // This robot never connects. The rate and step are valid, so 255 can come from the missing
  // connection alone.
  tarvo::pavlinRobot robot;
  std::error_code ec;
  robot.startJog(JogOpt::world, 0.5, 1, 0, true, ec);
  EXPECT_EQ(ec.value(), 255);
}

}  // namespace jog_path_check_test
