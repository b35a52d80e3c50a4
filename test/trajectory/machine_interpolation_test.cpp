/*
 * Exercises a machine's linear, cubic and new cubic trajectory interpolators, either directly or
 * through InterTrajectory, which picks one by method. The inputs are built with settings such as
 * stiffness that differ from point to point, so a sample shows which input point it took them
 * from. ExpectCopiedOrRefused handles inputs that are not sampled at all: they come back point for
 * point, or the call fails and logs the interpolator's check line. Those lines are matched as
 * text, so a change of log wording fails the tests here.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "support/fake_machine.h"
#include "support/log_capture.h"
#include "support/stream_capture.h"
#include "trajectory_fixtures.h"

namespace {

using namespace trajectory_test;
using test_support::FakeMachine;
using Method = MachineBase::InterpMethod;
using Joints = std::vector<double>;

const std::string kLinearCheck =
    "InterTrajectoryLinear(trajectories_in, interp_time_step, trajectories_out) failed file ";
const std::string kCubicCheck =
    "InterTrajectoryCubic(trajectories_in, interp_time_step, trajectories_out) failed file ";
const std::string kNewCubicCheck =
    "NewInterTrajectoryCubic(trajectories_in, interp_time_step, trajectories_out) failed file ";

// Four points from 2 s to 3 s, each with its own force settings and joint-move speed.
Trajectory LateStart() {
  // The uneven gaps of 0.25, 0.25 and 0.5 s give the segments different numbers of samples, and
  // the start at 2 s shows whether output times are counted from zero or from the first point.
  Trajectory late = MakeTrajectory({{0, 1}, {0.2, 1.1}, {0.5, 0.9}, {1, 1}}, {2, 2.25, 2.5, 3});
  for (size_t i = 0; i < late.points.size(); ++i) {
    late.points[i].stiff = {100.0 + i};
    late.points[i].cat_force_torque = {200.0 + i};
    late.points[i].dumping = {300.0 + i};
    late.points[i].mov_j_speed = 0.1 * (i + 1);
  }
  late.start_time = 9;
  late.force_type = MachineBase::ForceType::cartesian_base;
  return late;
}

// The stiffness of each point is its index, so the source of an output point can be read back from
// its stiffness.
Trajectory SixJoints(const std::vector<Joints>& rows, const std::vector<double>& times) {
  Trajectory trajectory = MakeTrajectory(rows, times);
  for (size_t i = 0; i < trajectory.points.size(); ++i) {
    trajectory.points[i].stiff = {static_cast<double>(i)};
  }
  return trajectory;
}

// Comparison is exact, without a tolerance, because the points must be copies rather than
// recomputed values. The size is asserted first, since the loop indexes both lists by the expected
// count.
void ExpectSamePoints(const Trajectory& actual, const Trajectory& expected) {
  ASSERT_EQ(actual.points.size(), expected.points.size());
  for (size_t i = 0; i < expected.points.size(); ++i) {
    EXPECT_EQ(actual.points[i].joint, expected.points[i].joint) << i;
    EXPECT_EQ(actual.points[i].time_from_start, expected.points[i].time_from_start) << i;
    EXPECT_EQ(actual.points[i].stiff, expected.points[i].stiff) << i;
  }
}

// Interpolates `input` with `method`: either true with the input's points as they are, or false
// with the interpolator's check line.
void ExpectCopiedOrRefused(Method method, const std::string& check, const Trajectory& input,
                           bool copied) {
  // Both captures are declared before the machine, so they are in place from its construction
  // until after its destruction.
  test_support::StreamCapture quiet(std::cout);
  test_support::LogCapture log;
  FakeMachine machine;
  Trajectory out;
  EXPECT_EQ(machine.InterTrajectory(input, 0.001, out, method), copied);
  // A copy must also leave the check line out of the log, so a success that still reports a
  // failure is caught.
  EXPECT_EQ(log.Contains(check), !copied);
  if (copied) ExpectSamePoints(out, input);
}

// The 1 s input sampled every 0.1 s gives ten samples, at 0 to 0.9 s, and none at the end point
// itself. The samples hold positions relative to the input's first time, 2 s.
TEST(InterTrajectoryCubic, SamplesFromZeroShortOfTheEndWithTheSourcePointsSettings) {
  FakeMachine machine;
  const Trajectory input = LateStart();
  Trajectory out;
  ASSERT_TRUE(machine.InterTrajectoryCubic(input, 0.1, out));
  EXPECT_EQ(out.start_time, 9);
  EXPECT_EQ(out.force_type, MachineBase::ForceType::cartesian_base);
  ASSERT_EQ(out.points.size(), 10u);
  // The first sample of each segment takes the settings of the point that ends it.
  const int source[] = {0, 1, -1, 2, -1, -1, 3, -1, -1, -1};
  for (size_t k = 0; k < out.points.size(); ++k) {
    SCOPED_TRACE(k);
    const Point& p = out.points[k];
    EXPECT_NEAR(p.time_from_start, 0.1 * k, 1e-12);
    EXPECT_EQ(p.joint.size(), 2u);
    // A sample marked -1 must have empty settings and zero speed, not values repeated from its
    // neighbour.
    if (source[k] < 0) {
      EXPECT_TRUE(p.stiff.empty());
      EXPECT_TRUE(p.cat_force_torque.empty());
      EXPECT_EQ(p.mov_j_speed, 0.0);
    } else {
      const Point& from = input.points[source[k]];
      EXPECT_EQ(p.stiff, from.stiff);
      EXPECT_EQ(p.cat_force_torque, from.cat_force_torque);
      EXPECT_EQ(p.mov_j_speed, from.mov_j_speed);
    }
    // The input does set dumping on each point, so an empty list here shows that this interpolator
    // does not carry it over.
    EXPECT_TRUE(p.dumping.empty());
    EXPECT_TRUE(p.vel.empty());
  }
  // Through the knots: the points at 0 s and 0.5 s.
  EXPECT_NEAR(out.points[0].joint[0], 0, 1e-12);
  EXPECT_NEAR(out.points[0].joint[1], 1, 1e-12);
  // Sample 5 is at 0.5 s, which is the third input point at 2.5 s less the start of 2 s. The knot
  // at 0.25 s falls between samples 2 and 3, so it has no sample to compare.
  EXPECT_NEAR(out.points[5].joint[0], 0.5, 1e-12);
  EXPECT_NEAR(out.points[5].joint[1], 0.9, 1e-12);
}

TEST(InterTrajectoryCubic, OnePointIsCopiedZeroAndTwoAreRefused) {
  const struct {
    Trajectory input;
    bool result;
  } cases[] = {
      {Trajectory(), false},
      {MakeTrajectory({{0.4, 0.2}}, {1.5}), true},
      {MakeTrajectory({{0}, {1}}, {0, 1}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.points.size());
    ExpectCopiedOrRefused(Method::cubic, kCubicCheck, c.input, c.result);
  }
}

TEST(NewInterTrajectoryCubic, SamplesThePlannedPathFromTheFirstPointsTime) {
  test_support::StreamCapture quiet(std::cout);
  FakeMachine machine;
  const Trajectory input =
      SixJoints({{0, 0, 0, 0, 0, 0}, {0.1, 0, 0, 0, 0, -0.1}, {0.2, 0, 0, 0, 0, 0}}, {1, 1.5, 2});
  Trajectory out;
  ASSERT_TRUE(machine.InterTrajectory(input, 0.01, out, Method::new_cubic));
  // Two quintics of about 0.5 s each at the planner's 0.2 rad/s.
  ASSERT_GT(out.points.size(), 90u);
  for (size_t k = 0; k < out.points.size(); ++k) {
    // Unlike the cubic method above, output times here start at the first point's own time, 1 s.
    EXPECT_DOUBLE_EQ(out.points[k].time_from_start, k * 0.01 + 1);
  }
  EXPECT_EQ(out.points.front().joint, input.points.front().joint);
  // The end is compared with a tolerance because it is a computed sample, while the first sample
  // must equal the input exactly.
  for (size_t j = 0; j < 6; ++j) {
    EXPECT_NEAR(out.points.back().joint[j], input.points.back().joint[j], 1e-9);
  }
  EXPECT_EQ(out.points.front().stiff, input.points[0].stiff);
  EXPECT_EQ(out.points.back().stiff, input.points[1].stiff);  // the point before the sample
}

// Repeated points are accepted when the whole trajectory stays at one place. One repeat followed
// by a move, as in a, a, b, is refused.
TEST(NewInterTrajectoryCubic, CopiesPointsAtOnePlaceAndRefusesWhatItCannotPlan) {
  const Joints a = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const Joints b = {0.2, 0.2, 0.3, 0.4, 0.5, 0.6};
  const struct {
    std::string name;
    Trajectory input;
    bool result;
  } cases[] = {
      {"no points", Trajectory(), false},
      {"five joints", SixJoints({{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}}, {0, 1}), false},
      {"a held point among moves", SixJoints({a, a, b}, {0, 0.5, 1}), false},
      {"all at one place", SixJoints({a, a, a}, {0, 0.5, 1}), true},
      {"one point", SixJoints({a}, {0.5}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCopiedOrRefused(Method::new_cubic, kNewCubicCheck, c.input, c.result);
  }
}

TEST(InterTrajectory, UnknownMethodsSampleLinearly) {
  // The value 7 is outside the named methods used here and must behave just like linear.
  for (const Method method : {Method::linear, static_cast<Method>(7)}) {
    SCOPED_TRACE(static_cast<int>(method));
    test_support::LogCapture log;
    FakeMachine machine;
    Trajectory out;
    ASSERT_TRUE(machine.InterTrajectory(MakeTrajectory({{0}, {1}}, {0, 1}), 0.25, out, method));
    // Exact comparison works because multiples of 0.25 have exact binary representations. Here,
    // unlike with the cubic method, the end point is sampled.
    EXPECT_EQ(Times(out), (std::vector<double>{0, 0.25, 0.5, 0.75, 1.0}));

    // The output starts with a point at 5 s, so the last check can tell that a refused call left
    // it alone.
    Trajectory untouched = MakeTrajectory({{5}}, {5});
    EXPECT_FALSE(machine.InterTrajectory(Trajectory(), 0.25, untouched, method));
    EXPECT_TRUE(
        log.Contains("SampleJointAtEqualIntervals failed error is Input trajectory is empty"));
    EXPECT_TRUE(log.Contains(kLinearCheck));
    EXPECT_EQ(Times(untouched), std::vector<double>{5});
  }
}

TEST(InterTrajectoryLinear, CopiesASinglePointWhateverTheStep) {
  FakeMachine machine;
  Trajectory input = MakeTrajectory({{0.3}}, {2});
  input.start_time = 1;
  Trajectory out;
  // A step of 0 is accepted here because a single point is copied without sampling.
  ASSERT_TRUE(machine.InterTrajectoryLinear(input, 0, out));
  EXPECT_EQ(out.start_time, 1);
  ExpectSamePoints(out, input);
}

}  // namespace
