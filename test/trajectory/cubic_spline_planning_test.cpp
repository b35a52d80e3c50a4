/*
 * Plans joint paths through given points and checks the resulting durations, spline coefficients
 * and samples. The tests follow one order of calls: addPoint() for each point,
 * initCubicSplineWithControlPoints() to set the segment durations, then
 * insertAllJointsCubicSpline(period) to fill coordinates, velocities and accelerations. They read
 * the results straight from the planner's public members. Paths of two, three and more points get
 * separate tests because their durations and knots follow different rules. The planner reports
 * refusals, easing and clamping as text on std::cout, so each test holds a StreamCapture while it
 * works.
 */
#include "vardek_machine/machine_centre/cubic_spline_planning.h"

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/occurrences.h"
#include "support/stream_capture.h"

namespace {

using orvis::arm_control::machine::CubicSplinePlanning;
using test_support::Occurrences;
using test_support::StreamCapture;
using Joints = std::vector<double>;

const std::string kRepeatedPoint = "轨迹规划模块:有连续的两个路径点相同，请重新输入路径点！";
const std::string kTooFewPoints = "轨迹规划模块:用于轨迹规划的点数不能小于2!";
// This text and the next share their beginning but differ after 0.3, so neither contains the other
// and their occurrences can be counted separately.
const std::string kShortSegments = "轨迹规划模块:存在相邻路径段距离都小于0.3!!!";
const std::string kEasedSegment =
    "轨迹规划模块:存在相邻路径段距离都小于0.3且变化趋势不一样，调整时间间隔!";

// A planner over `points` of as many joints as the first holds, within ±10 rad, at the default
// speed or at `speed`.
CubicSplinePlanning Planner(const std::vector<Joints>& points,
                            std::optional<float> speed = std::nullopt) {
  // The first point fixes the joint count, so `points` must not be empty.
  const unsigned n = static_cast<unsigned>(points.front().size());
  CubicSplinePlanning planner = speed
                                    ? CubicSplinePlanning(n, *speed, Joints(n, -10), Joints(n, 10))
                                    : CubicSplinePlanning(n, Joints(n, -10), Joints(n, 10));
  for (const Joints& point : points) planner.addPoint(point);
  return planner;
}

void ExpectJoints(const std::vector<double>& actual, const Joints& expected, double tolerance) {
  // A size mismatch returns from this helper before the indexing below, but the calling test
  // carries on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t j = 0; j < expected.size(); ++j) EXPECT_NEAR(actual[j], expected[j], tolerance);
}

// The joint with the longest move sets the duration for all: 1 rad at the default 0.6 takes 1 /
// 0.6 s. A move of 0.01 would take about 0.017 s and is raised to the minimum of 0.3 s.
TEST(CubicSplinePlanning, TwoPointsTakeTheirLongestMoveAtTheAverageSpeed) {
  const struct {
    std::string name;
    Joints to;
    bool slow;  // setAverageSpeed(0.2f)
    // The divisor is 0.2f widened to double; dividing by a plain 0.2 would miss the planner's
    // result by more than EXPECT_DOUBLE_EQ allows.
    double duration;
  } cases[] = {
      {"default speed", {1, 0.5}, false, 1 / 0.6},
      {"speed 0.2 as float", {-0.5, 1}, true, 1 / 0.20000000298023224},
      {"minimum", {0.01, 0}, false, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamCapture out(std::cout);
    CubicSplinePlanning planner(2, Joints(2, -10), Joints(2, 10));
    planner.addPoint(Joints{0, 0});
    planner.addPoint(Joints(c.to));
    if (c.slow) planner.setAverageSpeed(0.2f);
    ASSERT_TRUE(planner.initCubicSplineWithControlPoints());
    ASSERT_EQ(planner.timeIntervals.size(), 1u);
    EXPECT_DOUBLE_EQ(planner.timeIntervals[0], c.duration);
  }
}

TEST(CubicSplinePlanning, TwoPointsStartAndEndAtRestOnThePoints) {
  StreamCapture out(std::cout);
  CubicSplinePlanning planner = Planner({{0, 0}, {1, -0.5}});
  ASSERT_TRUE(planner.initCubicSplineWithControlPoints());
  planner.insertAllJointsCubicSpline(0.01);
  ASSERT_GE(planner.coordinates.size(), 2u);
  EXPECT_EQ(planner.coordinates.front().timeStamp, 0.0);
  ExpectJoints(planner.coordinates.front().values, {0, 0}, 1e-12);
  EXPECT_DOUBLE_EQ(planner.coordinates.back().timeStamp, 1 / 0.6);
  ExpectJoints(planner.coordinates.back().values, {1, -0.5}, 1e-12);
  ExpectJoints(planner.velocities.front().values, {0, 0}, 1e-12);
  ExpectJoints(planner.velocities.back().values, {0, 0}, 1e-9);
  // Zero acceleration is a demand of its own: a single cubic at rest at both ends would still
  // finish joint 1 at −6 / T² = −2.16 for T = 1 / 0.6.
  ExpectJoints(planner.accelerations.back().values, {0, 0}, 1e-9);
  ASSERT_EQ(planner.velocities.size(), planner.coordinates.size());
  ASSERT_EQ(planner.accelerations.size(), planner.coordinates.size());
  // Strictly rising stamps also rule out a last periodic sample doubled by the end sample.
  for (size_t k = 1; k < planner.coordinates.size(); ++k) {
    EXPECT_GT(planner.coordinates[k].timeStamp, planner.coordinates[k - 1].timeStamp);
    EXPECT_EQ(planner.velocities[k].timeStamp, planner.coordinates[k].timeStamp);
  }
}

// Moves of 0.5 and 1.0 at speed 1 last 0.5 s and 1 s. The middle point is passed at the mean of
// the two average speeds, (1 + 1) / 2 = 1, and with the sum of each move over its squared duration
// as acceleration, 2 + 1 = 3. A period of 0.125 is exact in binary, so sample 4 falls exactly on
// the knot at 0.5 s.
TEST(CubicSplinePlanning, ThreePointsPassTheMiddleOneWithTheMeanSpeed) {
  StreamCapture out(std::cout);
  CubicSplinePlanning planner = Planner({{0}, {0.5}, {1.5}}, 1.0f);
  ASSERT_TRUE(planner.initCubicSplineWithControlPoints());
  EXPECT_EQ(planner.timeIntervals, (std::vector<double>{0.5, 1.0}));
  planner.insertAllJointsCubicSpline(0.125);
  // Samples 0 … 4 on the first segment, 5 … 12 on the second, the last replaced by the end.
  ASSERT_EQ(planner.coordinates.size(), 13u);
  EXPECT_EQ(planner.coordinates[4].timeStamp, 0.5);
  EXPECT_NEAR(planner.coordinates[4].values[0], 0.5, 1e-12);
  EXPECT_NEAR(planner.velocities[4].values[0], (0.5 / 0.5 + 1.0 / 1.0) / 2, 1e-12);
  EXPECT_NEAR(planner.accelerations[4].values[0], 0.5 / 0.25 + 1.0 / 1.0, 1e-12);
  EXPECT_EQ(planner.coordinates.back().timeStamp, 1.5);
  EXPECT_NEAR(planner.coordinates.back().values[0], 1.5, 1e-12);
}

// One virtual point goes into the first path segment and one into the last, which makes six
// control points and five durations. Each of those two segments is split into equal halves: the
// first long move of 0.3 takes 0.3 / 0.6 = 0.5 s, so 0.25 s per half. A short move is first raised
// to 0.3 s and then halved to 0.15 s.
TEST(CubicSplinePlanning, FourPointsGetTwoVirtualPointsAndEqualEndDurations) {
  const struct {
    std::string name;
    std::vector<Joints> points;
    double first_duration, last_duration;
  } cases[] = {
      {"long moves", {{0, 0}, {0.3, -0.2}, {0.9, 0.1}, {1.2, 0.5}}, 0.25, 0.4 / 0.6 / 2},
      {"short moves", {{0, 0}, {0.01, 0}, {0.02, 0}, {0.03, 0}}, 0.15, 0.15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamCapture out(std::cout);
    CubicSplinePlanning planner = Planner(c.points);
    ASSERT_TRUE(planner.initCubicSplineWithControlPoints());
    ASSERT_EQ(planner.controlPoints.size(), 6u);
    const std::vector<double>& T = planner.timeIntervals;
    ASSERT_EQ(T.size(), 5u);
    EXPECT_DOUBLE_EQ(T[0], c.first_duration);
    EXPECT_EQ(T[1], T[0]);
    EXPECT_DOUBLE_EQ(T[4], c.last_duration);
    EXPECT_EQ(T[3], T[4]);

    // Each joint's spline meets the path points with continuous speed and ends at rest.
    ASSERT_EQ(planner.cubicCoefficients.size(), 2u);
    for (size_t j = 0; j < 2; ++j) {
      const auto& segments = planner.cubicCoefficients[j];
      ASSERT_EQ(segments.size(), 5u);
      EXPECT_NEAR(segments[0][1], 0.0, 1e-12);  // start speed
      for (size_t k = 0; k + 1 < segments.size(); ++k) {
        const auto& s = segments[k];
        // Coefficients run from the constant upwards, so this is the derivative of s[0] + s[1]t +
        // s[2]t² + s[3]t³ at the end of the segment; the next segment's s[1] is its start speed.
        const double end_speed = s[1] + 2 * s[2] * T[k] + 3 * s[3] * T[k] * T[k];
        EXPECT_NEAR(end_speed, segments[k + 1][1], 1e-4) << "joint " << j << " knot " << k + 1;
      }
      // Segment k starts at control point k. The virtual points take places 1 and 4, so the inner
      // path points are found at 2 and 3.
      EXPECT_EQ(segments[2][0], c.points[1][j]);
      EXPECT_EQ(segments[3][0], c.points[2][j]);
      const auto& last = segments[4];
      EXPECT_NEAR(last[1] + 2 * last[2] * T[4] + 3 * last[3] * T[4] * T[4], 0.0, 1e-4);
    }
    planner.insertAllJointsCubicSpline(0.01);
    ExpectJoints(planner.coordinates.front().values, c.points.front(), 1e-12);
    ExpectJoints(planner.coordinates.back().values, c.points.back(), 1e-6);
  }
}

// At speed 1 a duration equals the distance until easing raises it to 0.3 s. In the last row the
// joint goes up 0.1 and back down 0.1, so the second of these segments grows from 0.1 to 0.3; the
// same distances in one direction keep 0.1 each.
TEST(CubicSplinePlanning, ShortMiddleSegmentsAreEasedWhereAJointTurns) {
  const struct {
    std::string name;
    std::vector<Joints> points;
    size_t eased_messages;
    std::vector<double> middle_durations;  // segments 2 and 3
  } cases[] = {
      // The first middle segment counts as a turn.
      {"first middle segment", {{0}, {0.2}, {0.3}, {0.5}, {0.7}}, 1, {0.3, 0.2}},
      {"same direction", {{0}, {1.0}, {1.1}, {1.2}, {2.0}}, 0, {0.1, 0.1}},
      {"turn", {{0}, {1.0}, {1.1}, {1.0}, {2.0}}, 1, {0.1, 0.3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamCapture out(std::cout);
    CubicSplinePlanning planner = Planner(c.points, 1.0f);
    ASSERT_TRUE(planner.initCubicSplineWithControlPoints());
    EXPECT_EQ(Occurrences(out.Text(), kShortSegments), 1u);
    EXPECT_EQ(Occurrences(out.Text(), kEasedSegment), c.eased_messages);
    // Five path points and two virtual ones give six durations; the inner path segments stand at 2
    // and 3.
    ASSERT_EQ(planner.timeIntervals.size(), 6u);
    EXPECT_NEAR(planner.timeIntervals[2], c.middle_durations[0], 1e-12);
    EXPECT_NEAR(planner.timeIntervals[3], c.middle_durations[1], 1e-12);
  }
}

// Samples at 0.00 to 1.00 s make 101. When 0.004 s remain, the end sample takes the place of the
// one at 1.00; when 0.006 s remain, it is added as number 102.
TEST(CubicSplinePlanning, EndSampleReplacesOrFollowsTheLastPeriod) {
  const struct {
    double duration;
    size_t samples;
  } cases[] = {{1.004, 101}, {1.006, 102}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    StreamCapture out(std::cout);
    CubicSplinePlanning planner = Planner({{0}, {c.duration}}, 1.0f);
    ASSERT_TRUE(planner.initCubicSplineWithControlPoints());
    planner.insertAllJointsCubicSpline(0.01);
    ASSERT_EQ(planner.coordinates.size(), c.samples);
    EXPECT_EQ(planner.coordinates.back().timeStamp, c.duration);
    // The sample before the end is at 0.99 s in the first row and at 1.00 s in the second.
    EXPECT_NEAR(planner.coordinates[c.samples - 2].timeStamp, 1.00 - (102 - c.samples) * 0.01,
                1e-9);
  }
}

// The message lists the whole sample as it was before clamping, including the joint that is within
// its bounds, while the stored position is the bound itself. Only joint 1 leaves its range; joint
// 2 rests at 0.5.
TEST(CubicSplinePlanning, PositionsOutsideTheSpaceAreClampedWithTheirValues) {
  const struct {
    Joints to, lower, upper;
    std::string message;
    double end;
  } cases[] = {
      {{1, 0.5}, {-1, -1}, {0.9, 1}, "超出关节插值空间上界：1, 0.5, \n", 0.9},
      {{-1, 0.5}, {-0.9, -1}, {1, 1}, "超出关节插值空间下界：-1, 0.5, \n", -0.9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    StreamCapture out(std::cout);
    CubicSplinePlanning planner(2, c.lower, c.upper);
    planner.addPoint(Joints{0, 0.5});
    planner.addPoint(c.to);
    ASSERT_TRUE(planner.initCubicSplineWithControlPoints());
    planner.insertAllJointsCubicSpline(0.01);
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << out.Text();
    EXPECT_EQ(planner.coordinates.back().values[0], c.end);
    EXPECT_EQ(planner.velocities.back().values.size(), 2u);
  }
}

// Each row must print its own reason and not the other one. Sampling after a refusal must leave
// all three result vectors empty.
TEST(CubicSplinePlanning, UnusablePointsAreRefusedAndSampleToNothing) {
  const struct {
    std::string name;
    std::vector<Joints> points;
    std::string message;
    std::string absent;
  } cases[] = {
      {"repeated point", {{0.1, 0.2}, {0.1, 0.2}, {0.3, 0.2}}, kRepeatedPoint, kTooFewPoints},
      {"single point", {{0.1, 0.2}}, kTooFewPoints, kRepeatedPoint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamCapture out(std::cout);
    CubicSplinePlanning planner = Planner(c.points);
    EXPECT_FALSE(planner.initCubicSplineWithControlPoints());
    EXPECT_NE(out.Text().find(c.message), std::string::npos);
    EXPECT_EQ(out.Text().find(c.absent), std::string::npos);
    planner.insertAllJointsCubicSpline(0.01);
    EXPECT_TRUE(planner.coordinates.empty());
    EXPECT_TRUE(planner.velocities.empty());
    EXPECT_TRUE(planner.accelerations.empty());
  }
}

// Sampling uses the plan up: a second call empties the vectors instead of keeping or recomputing
// the samples, so results must be taken before calling it again.
TEST(CubicSplinePlanning, ASecondSamplingGivesNothing) {
  StreamCapture out(std::cout);
  CubicSplinePlanning planner = Planner({{0}, {0.2}, {0.5}, {0.6}});
  ASSERT_TRUE(planner.initCubicSplineWithControlPoints());
  planner.insertAllJointsCubicSpline(0.01);
  ASSERT_FALSE(planner.coordinates.empty());
  planner.insertAllJointsCubicSpline(0.01);
  EXPECT_TRUE(planner.coordinates.empty());
  EXPECT_TRUE(planner.velocities.empty());
  EXPECT_TRUE(planner.accelerations.empty());
}

TEST(CubicSplinePlanning, PointsOfAnotherSizeAreNotAdded) {
  StreamCapture out(std::cout);
  CubicSplinePlanning planner(2, Joints(2, -1), Joints(2, 1));
  // One value for a two-joint planner: the point is reported and dropped, and pathPoints stays as
  // it was.
  planner.addPoint(Joints{0.1});
  EXPECT_TRUE(planner.pathPoints.empty());
  EXPECT_NE(out.Text().find("轨迹规划模块:添加点维度与预定义维度不一致！"), std::string::npos);
}

}  // namespace
