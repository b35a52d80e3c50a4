// Motion defaults and online adjustment: the wire form, refusals and replies not understood.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "json_test_util.h"
#include "motion_fixture.h"

namespace motion_defaults_test {

using namespace kelmon_test;
using ::testing::HasSubstr;

using SdkRobotMotionDefaultsTest = MotionTest;
using Operation = std::function<void(tarvo::BaseRobot&, std::error_code&)>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Speed and zone are divided by 1000 on the way out: 200 is kept as 0.2 and 5 as 0.005. The
// override rate and the acceleration pair go out unscaled. The log keeps the caller's figures,
// except that the rate is written as a percentage, 0.5 as 50%.
TEST_F(SdkRobotMotionDefaultsTest, ValuesAsTheControllerKeepsThem) {
  const struct {
    const char* key;
    Operation call;
    const char* sent;
    const char* line;
  } cases[] = {
      {"move.default_speed", [](auto& r, auto& ec) { r.setDefaultSpeed(200, ec); }, "0.2",
       "setDefaultSpeed end, speed: 200 (0)"},
      {"move.default_zone", [](auto& r, auto& ec) { r.setDefaultZone(5, ec); }, "0.005",
       "setDefaultZone end, zone: 5 (0)"},
      {"move.override_rate", [](auto& r, auto& ec) { r.adjustSpeedOnline(0.5, ec); }, "0.5",
       "adjustSpeedOnline end, scale: 50% (0)"},
      {"move.ignore_zone", [](auto& r, auto& ec) { r.setAutoIgnoreZone(true, ec); }, "true",
       "setAutoIgnoreZone end, ignore: true (0)"},
      {"move.default_conf", [](auto& r, auto& ec) { r.setDefaultConfOpt(false, ec); }, "false",
       "setDefaultConfOpt end, forced: false (0)"},
      {"move.acc", [](auto& r, auto& ec) { r.adjustAcceleration(1.5, 2.5, ec); },
       R"({"acc": 1.5, "jerk": 2.5})", "adjustAcceleration end, acc: 1.5, jerk: 2.5 (0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // A stale non-zero code goes in, so a clear one afterwards was set by the call.
    std::error_code ec = code(1);
    c.call(*robot_, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(arm_.motionSetting(c.key), parseJson(c.sent));
    EXPECT_THAT(robotLogText(*robot_), HasSubstr(c.line));
  }
  // Reads back what the "move.acc" row stored in the arm, so both directions use the same two keys
  // and no scaling.
  double acc = 0, jerk = 0;
  std::error_code ec;
  robot_->getAcceleration(acc, jerk, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(acc, 1.5);
  EXPECT_EQ(jerk, 2.5);
}

// The controller's refusal, -1, comes back unchanged as the code. A NaN or infinite argument is
// refused with 259 before anything is sent.
TEST_F(SdkRobotMotionDefaultsTest, RefusalsAndNonFiniteValues) {
  const struct {
    const char* kind;
    const char* key;
    Operation call;
  } cases[] = {
      {"s", "move.default_speed", [](auto& r, auto& ec) { r.setDefaultSpeed(100, ec); }},
      {"s", "move.default_zone", [](auto& r, auto& ec) { r.setDefaultZone(1, ec); }},
      {"c", "move.override_rate", [](auto& r, auto& ec) { r.adjustSpeedOnline(0.3, ec); }},
      {"c", "move.ignore_zone", [](auto& r, auto& ec) { r.setAutoIgnoreZone(true, ec); }},
      {"c", "move.default_conf", [](auto& r, auto& ec) { r.setDefaultConfOpt(true, ec); }},
      {"s", "move.acc", [](auto& r, auto& ec) { r.adjustAcceleration(1, 1, ec); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The script is registered under both kind and key, so the kind column has to match what the
    // call sends: "s" for speed, zone and acceleration, "c" for the others.
    fake_.script(c.kind, c.key, Script::value(-1));
    std::error_code ec;
    c.call(*robot_, ec);
    EXPECT_EQ(ec.value(), -1);
  }
  const Operation nonFinite[] = {
      [](auto& r, auto& ec) { r.setDefaultSpeed(kNaN, ec); },
      [](auto& r, auto& ec) { r.setDefaultZone(std::numeric_limits<double>::infinity(), ec); },
      [](auto& r, auto& ec) { r.adjustSpeedOnline(kNaN, ec); },
      [](auto& r, auto& ec) { r.adjustAcceleration(1, kNaN, ec); },
  };
  mark();
  for (const Operation& call : nonFinite) {
    std::error_code ec;
    call(*robot_, ec);
    EXPECT_EQ(ec.value(), 259);
  }
  // The sync is itself a "g sys.power" read. Finding it as the only request since the mark proves
  // that none of the four calls sent anything, since an earlier request would have arrived before
  // it.
  syncWithFake();
  EXPECT_EQ(sentSinceMark(), std::vector<std::string>{"g sys.power"});
}

// An integer reply is taken as an error code, so -4 is passed on. A string, an array, a fraction
// such as 2.5, or an object with a non-numeric field gives 257.
TEST_F(SdkRobotMotionDefaultsTest, AccelerationRepliesNotUnderstoodLeaveBothUntouched) {
  const struct {
    const char* reply;
    int code;
  } cases[] = {{"-4", -4},
               {R"("fast")", 257},
               {R"({"acc": "high", "jerk": 1})", 257},
               {"[1, 2]", 257},
               {"2.5", 257}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    fake_.script("g", "move.acc", Script::value(parseJson(c.reply)));
    // Neither value appears in the replies, so a partial write, such as taking jerk = 1 from the
    // row whose acc is a string, would show.
    double acc = 7, jerk = 8;
    std::error_code ec;
    robot_->getAcceleration(acc, jerk, ec);
    EXPECT_EQ(ec.value(), c.code);
    EXPECT_EQ(acc, 7);
    EXPECT_EQ(jerk, 8);
  }
  // An absent field is not an error: acc is overwritten with 0, not left at 7, while jerk takes
  // the 3 that was sent.
  fake_.script("g", "move.acc", Script::value(parseJson(R"({"jerk": 3})")));
  double acc = 7, jerk = 8;
  std::error_code ec;
  robot_->getAcceleration(acc, jerk, ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(acc, 0);
  EXPECT_EQ(jerk, 3);
}

// Without a connection the code depends on the call: default speed and zone give 255, the online
// adjustment gives 256. In neither case does a request reach the fake.
TEST_F(ArmTest, BeforeConnectingTheQueueDefaultsGive255TheOthers256) {
  tarvo::pavlinRobot robot;
  std::error_code ec;
  robot.setDefaultSpeed(200, ec);
  EXPECT_EQ(ec.value(), 255);
  EXPECT_THAT(globalLogText(), HasSubstr("setDefaultSpeed uninitialized (255)"));
  robot.setDefaultZone(5, ec);
  EXPECT_EQ(ec.value(), 255);
  robot.adjustSpeedOnline(0.5, ec);
  EXPECT_EQ(ec.value(), 256);
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace motion_defaults_test
