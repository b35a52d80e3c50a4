/*
 * Checks two interpolations over time, of an end effector pose and of joint positions, against
 * results worked out by hand. Tables of small paths are turned into trajectory messages, sampled
 * at one time each and compared within 1e-9. Both hold the end points outside the path's time
 * range; they differ on an empty path, where the pose becomes the origin without rotation and the
 * joints an empty vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "joint_and_chassis_fixtures.h"
#include "vardek_machine/ros_centre/path_interpolation.h"

namespace node_test {
namespace {

using geometry_msgs::msg::Pose;
using orvis::arm_control::ros_centre::InterpolateEndEffectorPose;
using orvis::arm_control::ros_centre::InterpolateJointPositions;
using trajectory_msgs::msg::MultiDOFJointTrajectory;

// A rotation about z by `angle`, as x, y, z, w.
std::vector<double> AboutZ(double angle) {
  // A unit quaternion holds half the angle: a quarter turn gives z and w of about 0.7071 each.
  return {0, 0, std::sin(angle / 2), std::cos(angle / 2)};
}

struct PosePoint {
  double time;
  bool has_transform;
  std::vector<double> position;  // x, y, z
  std::vector<double> rotation;  // x, y, z, w
};

MultiDOFJointTrajectory PosePath(const std::vector<PosePoint>& points) {
  MultiDOFJointTrajectory trajectory;
  for (const PosePoint& point : points) {
    trajectory_msgs::msg::MultiDOFJointTrajectoryPoint message;
    message.time_from_start = Seconds(point.time);
    // Points without a transform may leave position and rotation empty, so these are indexed only
    // behind the flag.
    if (point.has_transform) {
      geometry_msgs::msg::Transform transform;
      transform.translation.x = point.position[0];
      transform.translation.y = point.position[1];
      transform.translation.z = point.position[2];
      transform.rotation.x = point.rotation[0];
      transform.rotation.y = point.rotation[1];
      transform.rotation.z = point.rotation[2];
      transform.rotation.w = point.rotation[3];
      message.transforms.push_back(transform);
    }
    trajectory.points.push_back(message);
  }
  return trajectory;
}

// Must stay above kStart, which copies it while the file's constants are initialised in order.
const std::vector<double> kIdentity = {0, 0, 0, 1};
const std::vector<double> kOrigin = {0, 0, 0};

const PosePoint kStart{1.0, true, {0, 0, 0}, kIdentity};
// With these two points t = 1.5 lies (1.5 - 1) / (3 - 1) = 0.25 of the way, which gives {0.5, 1,
// -0.5} and a turn of M_PI / 8.
const PosePoint kEnd{3.0, true, {2, 4, -2}, AboutZ(M_PI / 2)};

struct PoseCase {
  std::string name;
  std::vector<PosePoint> points;
  double t;
  std::vector<double> position;
  std::vector<double> rotation;
};

// Equal times leave a segment no duration to divide by, so the later point is expected there. A
// segment with one transform missing gives the identity, not the pose of the end that has one.
TEST(EndEffectorPoseInterpolation, FollowsTheSegmentsAndFallsBackToAnEndOrTheIdentity) {
  const std::vector<PoseCase> cases = {
      {"no points", {}, 1.0, kOrigin, kIdentity},
      {"before the first point", {kStart, kEnd}, 0.5, {0, 0, 0}, kIdentity},
      {"at the first point", {kStart, kEnd}, 1.0, {0, 0, 0}, kIdentity},
      {"inside", {kStart, kEnd}, 2.0, {1, 2, -1}, AboutZ(M_PI / 4)},
      {"a quarter in", {kStart, kEnd}, 1.5, {0.5, 1, -0.5}, AboutZ(M_PI / 8)},
      {"at the last point", {kStart, kEnd}, 3.0, {2, 4, -2}, AboutZ(M_PI / 2)},
      {"after the last point", {kStart, kEnd}, 7.0, {2, 4, -2}, AboutZ(M_PI / 2)},
      {"a single point, later", {kEnd}, 5.0, {2, 4, -2}, AboutZ(M_PI / 2)},
      {"a single point, before its time", {kEnd}, 1.0, {2, 4, -2}, AboutZ(M_PI / 2)},
      {"a segment of equal times takes its later point",
       {kStart, {1.0, true, {5, 5, 5}, AboutZ(1.0)}, kEnd},
       1.0,
       {5, 5, 5},
       AboutZ(1.0)},
      {"a segment point without transforms",
       {kStart, {3.0, false, {}, {}}},
       2.0,
       kOrigin,
       kIdentity},
      {"an end point without transforms", {kStart, {3.0, false, {}, {}}}, 4.0, kOrigin, kIdentity},
  };
  for (const PoseCase& c : cases) {
    const Pose pose = InterpolateEndEffectorPose(PosePath(c.points), c.t);
    EXPECT_NEAR(pose.position.x, c.position[0], 1e-9) << c.name;
    EXPECT_NEAR(pose.position.y, c.position[1], 1e-9) << c.name;
    EXPECT_NEAR(pose.position.z, c.position[2], 1e-9) << c.name;
    // Compares single components, so the quaternion's sign counts here, unlike in the next test.
    EXPECT_NEAR(pose.orientation.x, c.rotation[0], 1e-9) << c.name;
    EXPECT_NEAR(pose.orientation.y, c.rotation[1], 1e-9) << c.name;
    EXPECT_NEAR(pose.orientation.z, c.rotation[2], 1e-9) << c.name;
    EXPECT_NEAR(pose.orientation.w, c.rotation[3], 1e-9) << c.name;
  }
}

TEST(EndEffectorPoseInterpolation, SlerpTakesTheShorterArc) {
  // The same quarter turn, written with the opposite sign: halfway is an eighth turn, not the
  // long way round.
  std::vector<double> negated = AboutZ(M_PI / 2);
  for (double& value : negated) value = -value;
  const Pose pose =
      InterpolateEndEffectorPose(PosePath({kStart, {3.0, true, {0, 0, 0}, negated}}), 2.0);
  const std::vector<double> eighth = AboutZ(M_PI / 4);
  // x and y of a turn about z are zero, so two products make the whole dot product. The absolute
  // value accepts either sign of the same rotation; the long way round would give 0.
  const double cosine = pose.orientation.z * eighth[2] + pose.orientation.w * eighth[3];
  EXPECT_NEAR(std::abs(cosine), 1.0, 1e-9);
}

TEST(JointPositionInterpolation, FollowsTheSegmentsAndHoldsTheEnds) {
  const std::vector<JointPoint> path = {{{0, 1, 2}, 0.5}, {{1, 3, 0}, 1.5}, {{2, 2, 2}, 2.5}};
  struct Case {
    std::string name;
    std::vector<JointPoint> points;
    double t;
    std::vector<double> expected;
  };
  // At 0.75 the first segment is a quarter done: 1 + 0.25 * (3 - 1) = 1.5 for the second joint.
  // With unequal lengths the third joint, 7, has no partner and is dropped.
  const std::vector<Case> cases = {
      {"no points", {}, 1.0, {}},
      {"before the first point", path, 0.0, {0, 1, 2}},
      {"inside the first segment", path, 0.75, {0.25, 1.5, 1.5}},
      {"at an inner point", path, 1.5, {1, 3, 0}},
      {"inside the second segment", path, 2.0, {1.5, 2.5, 1}},
      {"at the last point", path, 2.5, {2, 2, 2}},
      {"after the last point", path, 9.0, {2, 2, 2}},
      {"a single point", {{{4, 5}, 1.0}}, 3.0, {4, 5}},
      {"points of different lengths use the shorter", {{{0, 0, 7}, 0}, {{2, 4}, 1}}, 0.5, {1, 2}},
  };
  for (const Case& c : cases) {
    const std::vector<double> positions = InterpolateJointPositions(JointPath(c.points), c.t);
    ASSERT_EQ(positions.size(), c.expected.size()) << c.name;
    for (size_t j = 0; j < positions.size(); ++j) {
      EXPECT_NEAR(positions[j], c.expected[j], 1e-9) << c.name << " joint " << j;
    }
  }
}

}  // namespace
}  // namespace node_test
