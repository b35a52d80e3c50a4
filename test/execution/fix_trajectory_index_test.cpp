/*
 * Checks how a trajectory is cut to start at a given index, and which force and stiffness lists
 * its new first point receives. One input with a different mark on each point's lists serves all
 * cases, so the values in the output show where they came from.
 */
#include <gtest/gtest.h>

#include <vector>

#include "execution_fixtures.h"

namespace {

using namespace execution_test;

std::vector<double> Six(double value) { return std::vector<double>(6, value); }

// Points 0…5; points 2 and 5 carry complete force and stiffness lists, point 3 an incomplete
// pair, point 1 lists of its own.
Trajectory WithForceLists(ForceType force_type) {
  Trajectory trajectory;
  trajectory.start_time = 12.5;
  trajectory.force_type = force_type;
  for (int i = 0; i < 6; ++i) {
    Point point = PointAt(0.1 * i);
    point.time_from_start = 0.1 * i;
    trajectory.points.push_back(point);
  }
  // Stiffness k and force -k mark the lists of point k.
  trajectory.points[1].stiff = Six(1);
  trajectory.points[1].cat_force_torque = Six(-1);
  trajectory.points[2].stiff = Six(2);
  trajectory.points[2].cat_force_torque = Six(-2);
  trajectory.points[3].stiff = Six(3);
  // Two force values beside six stiffnesses make this pair incomplete.
  trajectory.points[3].cat_force_torque = {-3, -3};
  trajectory.points[5].stiff = Six(5);
  trajectory.points[5].cat_force_torque = Six(-5);
  return trajectory;
}

// An index equal to the number of points is valid and leaves nothing; one more is refused. From
// index 1 the first point takes the lists of point 5, passing over its own and those of point 2,
// since the last complete pair wins. Without a force type it keeps its own.
TEST(FixTrajectoryIndex, KeepsThePointsFromTheIndexOn) {
  const struct Case {
    const char* name;
    ForceType force_type;
    int index;
    bool ok;
    size_t points;
    std::vector<double> first_stiff;
    std::vector<double> first_force;
  } cases[] = {
      {"negative", ForceType::cartesian_tool, -1, false, 0, {}, {}},
      {"beyond the end", ForceType::cartesian_tool, 7, false, 0, {}, {}},
      {"at the end", ForceType::cartesian_tool, 6, true, 0, {}, {}},
      {"last complete lists win", ForceType::cartesian_tool, 1, true, 5, Six(5), Six(-5)},
      {"joint force alike", ForceType::joint, 2, true, 4, Six(5), Six(-5)},
      {"a point's own complete lists", ForceType::cartesian_base, 5, true, 1, Six(5), Six(-5)},
      {"an incomplete first takes a later one", ForceType::cartesian_tool, 3, true, 3, Six(5),
       Six(-5)},
      {"without force lists untouched", ForceType::none, 1, true, 5, Six(1), Six(-1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trajectory input = WithForceLists(c.force_type);
    Trajectory output;
    ASSERT_EQ(FakeMachine::FixTrajectoryIndex(input, c.index, output), c.ok);
    // After a refusal nothing is expected of the output.
    if (!c.ok) continue;
    ASSERT_EQ(output.points.size(), c.points);
    EXPECT_EQ(output.start_time, input.start_time);
    EXPECT_EQ(output.force_type, input.force_type);
    // An empty result has no front to look at.
    if (c.points == 0) continue;
    EXPECT_EQ(output.points.front().joint, input.points[c.index].joint);
    EXPECT_EQ(output.points.front().stiff, c.first_stiff);
    EXPECT_EQ(output.points.front().cat_force_torque, c.first_force);
    // Only the first point may change; point i of the output still carries the stiffness of input
    // point index + i.
    for (size_t i = 1; i < output.points.size(); ++i) {
      EXPECT_EQ(output.points[i].stiff, input.points[c.index + i].stiff);
    }
  }
}

// A point without complete lists keeps its own when no later point has them.
TEST(FixTrajectoryIndex, FirstPointKeepsItsListsWithoutACompleteLater) {
  Trajectory input = WithForceLists(ForceType::cartesian_tool);
  // Drops point 5, the last one with complete lists. Point 2 still has a full pair but lies before
  // index 3, so it must not be used.
  input.points.resize(5);
  Trajectory output;
  ASSERT_TRUE(FakeMachine::FixTrajectoryIndex(input, 3, output));
  EXPECT_EQ(output.points.front().stiff, Six(3));
  EXPECT_EQ(output.points.front().cat_force_torque, (std::vector<double>{-3, -3}));
}

}  // namespace
