/*
 * Checks the linear sampler and the joint interpolation function on their own, without a machine.
 * The ramp's joints equal the time and the time plus 10, so expected positions follow directly
 * from the sample times. Its settings differ by point, which shows where each sample took them
 * from. Refusals are recognised by the exact exception text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "trajectory_fixtures.h"
#include "vardek_machine/machine_centre/trajectory_shaping.h"

namespace {

using namespace trajectory_test;
using orvis::arm_control::machine::detail::interpolateJoint;
using orvis::arm_control::machine::detail::SampleJointAtEqualIntervals;

// Three points over 1 s, each with its own stiffness.
Trajectory Ramp() {
  Trajectory ramp = MakeTrajectory({{0, 10}, {0.5, 10.5}, {1.0, 11}}, {0, 0.5, 1.0});
  for (size_t i = 0; i < ramp.points.size(); ++i) {
    ramp.points[i].stiff = {static_cast<double>(i)};
    ramp.points[i].dumping = {10.0 + i};
    ramp.points[i].cat_force_torque = {20.0 + i};
    // Set to a nonzero value so that the zero expected in the samples proves the speed is not
    // carried over.
    ramp.points[i].mov_j_speed = 1;
  }
  ramp.start_time = 4;
  ramp.force_type = MachineBase::ForceType::joint;
  return ramp;
}

TEST(SampleJointAtEqualIntervals, SamplesFromTheStartWithinHalfAStepOfTheEnd) {
  const struct {
    double step;
    std::vector<double> times;
    std::vector<double> stiff;  // of the point before each sample
  } cases[] = {
      {0.4, {0, 0.4, 0.8, 1.2}, {0, 0, 1, 1}},  // the last sample extends the last segment
      {0.3, {0, 0.3, 0.6, 0.9}, {0, 0, 1, 1}},  // the last point is not sampled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const Trajectory result = SampleJointAtEqualIntervals(Ramp(), c.step);
    EXPECT_EQ(result.start_time, 4);
    EXPECT_EQ(result.force_type, MachineBase::ForceType::joint);
    ASSERT_EQ(result.points.size(), c.times.size());
    for (size_t s = 0; s < c.times.size(); ++s) {
      const Point& p = result.points[s];
      EXPECT_NEAR(p.time_from_start, c.times[s], 1e-12);
      ASSERT_EQ(p.joint.size(), 2u);
      EXPECT_NEAR(p.joint[0], c.times[s], 1e-12);
      EXPECT_NEAR(p.joint[1], 10 + c.times[s], 1e-12);
      // Stiffness equals the point index, so 0.4 s maps to point 0 and 0.8 s to point 1. The
      // sample at 1.2 s also uses point 1, where the last segment starts.
      EXPECT_EQ(p.stiff, std::vector<double>{c.stiff[s]});
      EXPECT_EQ(p.dumping, std::vector<double>{10 + c.stiff[s]});
      EXPECT_EQ(p.cat_force_torque, std::vector<double>{20 + c.stiff[s]});
      EXPECT_TRUE(p.vel.empty());
      EXPECT_EQ(p.mov_j_speed, 0.0);
    }
  }
}

TEST(SampleJointAtEqualIntervals, PointsWithinANanosecondAreCopied) {
  // The whole span is 5e-10 s, far below the step of 0.001 s, yet all three points must survive,
  // including the two with equal times.
  const Trajectory input = MakeTrajectory({{0}, {1}, {2}}, {3.0, 3.0, 3.0 + 5e-10});
  const Trajectory result = SampleJointAtEqualIntervals(input, 0.001);
  EXPECT_EQ(Times(result), Times(input));
  ASSERT_EQ(result.points.size(), 3u);
  EXPECT_EQ(result.points[2].joint, std::vector<double>{2});
}

TEST(SampleJointAtEqualIntervals, RefusesBadInputInCheckOrder) {
  const struct {
    Trajectory input;
    double step;
    std::string message;
  } cases[] = {
      {Trajectory(), 0, "Input trajectory is empty"},
      {MakeTrajectory({{0}, {1}}, {1, 0}), 0, "Sample interval must be positive"},
      {MakeTrajectory({{0}, {1}}, {1, 0}), -0.1, "Sample interval must be positive"},
      {MakeTrajectory({{0}, {1}, {2}}, {0, 1, 0.5}), 0.1,
       "Trajectory points must be in time order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      SampleJointAtEqualIntervals(c.input, c.step);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(InterpolateJoint, ExtendsBeyondTheEndsAndRefusesDifferentSizes) {
  // A fraction outside 0 to 1 is not clamped. At 1.5 the first joint is 0 + 1.5 * 2 = 3, and at
  // -0.5 it is 0 - 0.5 * 2 = -1.
  EXPECT_EQ(interpolateJoint({0, 1}, {2, 3}, 1.5), (std::vector<double>{3, 4}));
  EXPECT_EQ(interpolateJoint({0, 1}, {2, 3}, -0.5), (std::vector<double>{-1, 0}));
  try {
    interpolateJoint({0, 1}, {2}, 0.5);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Joint vector sizes do not match");
  }
}

}  // namespace
