// Soft limits: the wire form of a write, the reads of each reply shape and axis count.
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "json_test_util.h"
#include "robot_fixture.h"

namespace {

using namespace kelmon_test;

using SdkRobotSoftLimitTest = RobotTest;

template <std::size_t DoF>
std::array<double[2], DoF> rangesOf(double base) {
  // The ranges widen by one per axis, so a swapped axis or a swapped bound shows up. For base 1.5
  // the first axis gets -1.5 to 1.5 and the sixth -6.5 to 6.5.
  std::array<double[2], DoF> limits{};
  for (std::size_t i = 0; i < DoF; ++i) {
    limits[i][0] = -base - double(i);
    limits[i][1] = base + double(i);
  }
  return limits;
}

template <std::size_t DoF>
bool sameLimits(const std::array<double[2], DoF>& a, const std::array<double[2], DoF>& b) {
  // The elements are built-in arrays, and comparing those with == would compare addresses instead
  // of values. The bounds are therefore compared one by one, and exactly.
  for (std::size_t i = 0; i < DoF; ++i) {
    if (a[i][0] != b[i][0] || a[i][1] != b[i][1]) return false;
  }
  return true;
}

TEST_F(SdkRobotSoftLimitTest, TheDefaultKeepsTheRangesAndRealRangesGoOnTheWire) {
  std::error_code ec = code(1);
  // Without ranges the two lists go out empty, and the arm keeps the limits it had: its lower
  // bounds are still -3.0 below.
  robot_->setSoftLimit(false, ec);
  EXPECT_FALSE(ec) << ec.message();
  std::optional<LoggedRequest> sent = fake_.waitForRequest("safety.soft_limit", 2s);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->params["safety.soft_limit"],
            parseJson(R"({"enable": false, "lower": [], "upper": []})"));
  EXPECT_EQ(arm_.softLimits()["lower"], parseJson("[-3.0, -3.0, -3.0, -3.0, -3.0, -3.0]"));

  // The per-axis pairs are split into one list of lower and one of upper bounds. The read further
  // down joins them again, so the result must equal the input.
  robot_->setSoftLimit(true, ec, rangesOf<6>(1.5));
  EXPECT_FALSE(ec) << ec.message();
  sent = fake_.waitForRequest("safety.soft_limit", 2s);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->params["safety.soft_limit"],
            parseJson(R"({"enable": true, "lower": [-1.5, -2.5, -3.5, -4.5, -5.5, -6.5],
                          "upper": [1.5, 2.5, 3.5, 4.5, 5.5, 6.5]})"));
  std::array<double[2], 6> read{};
  EXPECT_TRUE(robot_->getSoftLimit(read, ec));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(sameLimits(read, rangesOf<6>(1.5)));
  EXPECT_THAT(globalLogText(),
              ::testing::HasSubstr("setSoftLimit end true, [[-1.5, 1.5], [-2.5, 2.5], "));
}

TEST_F(SdkRobotSoftLimitTest, ANonFiniteRangeIsRefusedUnsent) {
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    std::array<double[2], 6> limits = rangesOf<6>(1.0);
    // A single bad bound, here the upper one of the fourth axis, is enough to refuse the whole
    // write with 259 before a request is made.
    limits[3][1] = bad;
    const std::size_t before = fake_.requests().size();
    std::error_code ec;
    robot_->setSoftLimit(true, ec, limits);
    EXPECT_EQ(ec, code(259));
    EXPECT_EQ(fake_.requests().size(), before);
  }
}

TEST_F(SdkRobotSoftLimitTest, ReadFailuresLeaveTheLimitsUnchanged) {
  // Lists shorter than the axis count give 261. The other rows give 257: the flag is missing or is
  // a number, an element is a text or null, a list is an object, or the reply itself is an array.
  const struct {
    const char* reply;
    int code;
  } cases[] = {
      {R"({"enable": true, "lower": [1, 2], "upper": [3, 4]})", 261},
      {R"({"lower": [1, 2, 3, 4, 5, 6], "upper": [1, 2, 3, 4, 5, 6]})", 257},
      {R"({"enable": 1, "lower": [1, 2, 3, 4, 5, 6], "upper": [1, 2, 3, 4, 5, 6]})", 257},
      {R"({"enable": true, "lower": [1, 2, "3", 4, 5, 6], "upper": [1, 2, 3, 4, 5, 6]})", 257},
      {R"({"enable": true, "lower": [1, 2, 3, 4, 5, 6], "upper": [1, null, 3, 4, 5, 6]})", 257},
      {R"({"enable": true, "lower": {}, "upper": [1, 2, 3, 4, 5, 6]})", 257},
      {"[true]", 257},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.reply);
    fake_.script("g", "safety.soft_limit", Script::value(parseJson(row.reply)));
    // The limits are filled beforehand with values no reply contains. A row whose bad element
    // comes late would expose a read that stores pairs as it goes, since the earlier pairs are
    // valid.
    std::array<double[2], 6> limits = rangesOf<6>(9.0);
    std::error_code ec;
    EXPECT_FALSE(robot_->getSoftLimit(limits, ec));
    EXPECT_EQ(ec, code(row.code));
    EXPECT_TRUE(sameLimits(limits, rangesOf<6>(9.0)));
  }
  // The request timeout is shortened so that the silent controller is given up after 300 ms. The
  // read then fails with 263 and leaves the limits alone as well.
  const ScopedLinkTimeouts shortWait(testTimeouts(&tarvo::internal::LinkTimeouts::request, 300ms));
  fake_.script("g", "safety.soft_limit", Script::silent());
  std::array<double[2], 6> limits = rangesOf<6>(9.0);
  std::error_code ec;
  EXPECT_FALSE(robot_->getSoftLimit(limits, ec));
  EXPECT_EQ(ec, code(263));
  EXPECT_TRUE(sameLimits(limits, rangesOf<6>(9.0)));
}

TEST_F(SdkRobotSoftLimitTest, SevenAndThreeAxesReadTheirPairs) {
  // The upper list is one longer than the lower one. Lists longer than the axis count are accepted
  // and the surplus is ignored, unlike short ones, so one reply serves both the seven-axis and the
  // three-axis robot.
  fake_.script("g", "safety.soft_limit",
               Script::value(parseJson(R"({"enable": false, "lower": [-1, -2, -3, -4, -5, -6, -7],
                                          "upper": [1, 2, 3, 4, 5, 6, 7, 8]})")));
  robot_.reset();  // one robot object per controller at a time
  std::error_code ec;
  {
    // The inner block destroys this robot before the next one is made, which keeps to one robot
    // object per controller.
    tarvo::pavlinOvikRobot seven;
    ASSERT_NO_THROW(seven.connectToRobot(fake_.address(), fake_.libraryAddress()));
    std::array<double[2], 7> sevenLimits{};
    // False is the enable flag of the reply here, not a failure. The error beside it tells the two
    // apart.
    EXPECT_FALSE(seven.getSoftLimit(sevenLimits, ec));
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(sevenLimits[6][0], -7);
    EXPECT_EQ(sevenLimits[6][1], 7);
  }

  tarvo::LMB3Robot three(fake_.address());
  std::array<double[2], 3> threeLimits{};
  EXPECT_FALSE(three.getSoftLimit(threeLimits, ec));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(threeLimits[2][0], -3);
  EXPECT_EQ(threeLimits[2][1], 3);
  // The three-axis robot sends three bounds per list. The request is logged before the arm refuses
  // it, so the sent lists can be checked although the call ends in an error.
  three.setSoftLimit(true, ec, rangesOf<3>(1.0));
  const LoggedRequest sent = fake_.requests().back();
  EXPECT_EQ(sent.kind, "c");
  EXPECT_EQ(sent.params["safety.soft_limit"]["lower"], parseJson("[-1.0, -2.0, -3.0]"));
  EXPECT_EQ(ec, code(-1));  // the fake's arm has six joints
}

}  // namespace
