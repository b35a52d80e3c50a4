// Singularity avoidance on the two six-axis arms.
#include <gmock/gmock.h>

#include <cmath>

#include "json_test_util.h"
#include "motion_fixture.h"

namespace singularity_test {

using namespace kelmon_test;
using tarvo::AvoidSingularityMethod;
using ::testing::HasSubstr;

// Pi / 10 radians, which is exactly 18 degrees on the wire: 0.3141592653589793 * 180 / pi = 18.0.
constexpr double kTenthPi = 0.3141592653589793;

// One call of setAvoidSingularity with the request and error value it must lead to. When the topic
// is null, the expected payload is not looked at.
struct SwitchCase {
  const char* what;
  AvoidSingularityMethod method;
  bool enable;
  double threshold;
  const char* topic;  // null: nothing sent
  const char* sent;
  int code;
};

// Runs the switch table on `robot`, each case's request read back from the fake's log.
template <typename Robot>
void checkSwitches(Robot& robot, FakeController& fake, const std::vector<SwitchCase>& cases) {
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = fake.requests().size();
    // The error starts out set, so a row that expects 0 also proves that a successful call clears
    // what the caller passed in.
    std::error_code ec = code(1);
    robot.setAvoidSingularity(c.method, c.enable, c.threshold, ec);
    EXPECT_EQ(ec.value(), c.code);
    const std::vector<LoggedRequest> sent = fake.requests();
    if (c.topic == nullptr) {
      EXPECT_EQ(sent.size(), before);
      continue;
    }
    // Exactly one new request must have been logged, which makes the last entry the one this call
    // sent. The fatal form guards the reads of that entry below and skips the remaining rows.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().names, std::vector<std::string>{c.topic});
    EXPECT_EQ(sent.back().params[c.topic], parseJson(c.sent));
  }
}

using SdkRobotSingularityTest = MotionTest;

TEST_F(SdkRobotSingularityTest, TheCollaborativeArmSwitchesAxisFourAndWrist) {
  // The wrist threshold is given in radians and sent in degrees. The axis-4 lock sends a bare
  // boolean, so its threshold of 5 is dropped from the request. A method this arm lacks, a value
  // outside the enumeration and a NaN threshold are all refused with 259 before anything is sent.
  checkSwitches(*robot_, fake_,
                {{"wrist in degrees", AvoidSingularityMethod::wrist, true, kTenthPi,
                  "move.avoid_sing_wrist", R"({"enable": true, "threshold": 18.0})", 0},
                 {"axis-4 lock, the boolean alone", AvoidSingularityMethod::lockAxis4, false, 5,
                  "move.avoid_singularity", "false", 0},
                 {"joint way unsupported", AvoidSingularityMethod::jointWay, true, 1, nullptr, "",
                  259},
                 {"no such method", static_cast<AvoidSingularityMethod>(9), true, 1, nullptr, "",
                  259},
                 {"NaN threshold", AvoidSingularityMethod::wrist, true, std::nan(""), nullptr, "",
                  259}});
  // The arm still holds what the first row wrote, although the last row also addressed the wrist:
  // the NaN was refused unsent.
  EXPECT_EQ(arm_.motionSetting("move.avoid_sing_wrist"),
            parseJson(R"({"enable": true, "threshold": 18.0})"));
  const std::string log = robotLogText(*robot_);
  // The number in brackets at the end of a log line is the error value, 259 for the refusal and 0
  // for success. The lock's unsent threshold is still logged.
  EXPECT_THAT(log, HasSubstr("setAvoidSingularity unsupported method jointWay (259)"));
  EXPECT_THAT(log, HasSubstr("setAvoidSingularity end, method: lockAxis4, enable: false, "
                             "threshold: 5 (0)"));

  // A text where a numeric code is expected gives -260, but the request has gone out by then. Its
  // 0.1 radians become 0.1 * 180 / pi = 5.729577951308232 degrees.
  fake_.script("c", "move.avoid_sing_wrist", Script::value("done"));
  checkSwitches(*robot_, fake_,
                {{"a reply that is no code", AvoidSingularityMethod::wrist, false, 0.1,
                  "move.avoid_sing_wrist", R"({"enable": false, "threshold": 5.729577951308232})",
                  -260}});
}

TEST_F(SdkRobotSingularityTest, TheGetterReadsEachReply) {
  const struct {
    const char* reply;
    // The two texts are matched by case, so "on" is accepted and "ON" is not. A plain boolean is
    // accepted too, a number is taken as the controller's error code and passed on, and other
    // shapes give -260. The result is false whenever an error is set.
    bool on;
    int code;
  } cases[] = {{R"("on")", true, 0},   {R"("off")", false, 0},  {"true", true, 0},
               {R"("ON")", false, -260}, {"-60704", false, -60704}, {"[1]", false, -260}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fake_.script("g", "move.avoid_sing_wrist", Script::value(parseJson(c.reply)));
    std::error_code ec;
    EXPECT_EQ(robot_->getAvoidSingularity(AvoidSingularityMethod::wrist, ec), c.on);
    EXPECT_EQ(ec.value(), c.code);
  }
  std::error_code ec;
  // False alone does not mean switched off: here it comes with 259, because this arm has no such
  // method. Callers have to look at the error as well.
  EXPECT_FALSE(robot_->getAvoidSingularity(AvoidSingularityMethod::jointWay, ec));
  EXPECT_EQ(ec.value(), 259);
}

TEST_F(ArmTest, TheIndustrialArmAlsoSwitchesTheJointWayUnconverted) {
  tarvo::StandardRobot robot;
  ASSERT_NO_THROW(robot.connectToRobot(fake_.address(), fake_.libraryAddress()));
  // The joint way's 0.3 is sent as it is, while the wrist threshold is converted to degrees on
  // this arm too.
  checkSwitches(robot, fake_,
                {{"joint way", AvoidSingularityMethod::jointWay, true, 0.3,
                  "move.avoid_sing_joint_way", R"({"enable": true, "threshold": 0.3})", 0},
                 {"wrist", AvoidSingularityMethod::wrist, true, kTenthPi, "move.avoid_sing_wrist",
                  R"({"enable": true, "threshold": 18.0})", 0}});
  std::error_code ec;
  // No reply is scripted here, so the getter reads what the write above left in the fake arm. The
  // axis-4 lock was not switched on by this test and reads as off without an error.
  EXPECT_TRUE(robot.getAvoidSingularity(AvoidSingularityMethod::jointWay, ec));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(robot.getAvoidSingularity(AvoidSingularityMethod::lockAxis4, ec));
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace singularity_test
