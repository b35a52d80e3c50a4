/*
 * Samples the two trajectories of a joint-and-chassis goal at a time t by finding the points
 * around it and blending them with SegmentFactor. Times outside a trajectory are held at its first
 * or last point, not extrapolated. Both searches scan from the start and expect times that do not
 * decrease.
 */
#include "vardek_machine/ros_centre/path_interpolation.h"

#include <algorithm>
#include <cstddef>

#include "tf2/LinearMath/Quaternion.h"

namespace orvis::arm_control::ros_centre {

namespace {

// Where `t` lies between two points: 0 at the earlier, 1 at the later. A segment without
// length gives the later point.
double SegmentFactor(double t, double earlier, double later) {
  // For t = 1.5 between 1 and 3 this is 0.25. The comparison also prevents a division by zero.
  return later > earlier ? (t - earlier) / (later - earlier) : 1.0;
}

geometry_msgs::msg::Pose PoseOf(const geometry_msgs::msg::Transform& transform) {
  geometry_msgs::msg::Pose pose;
  pose.position.x = transform.translation.x;
  pose.position.y = transform.translation.y;
  pose.position.z = transform.translation.z;
  pose.orientation.x = transform.rotation.x;
  pose.orientation.y = transform.rotation.y;
  pose.orientation.z = transform.rotation.z;
  pose.orientation.w = transform.rotation.w;
  return pose;
}

tf2::Quaternion QuaternionOf(const geometry_msgs::msg::Quaternion& q) {
  return tf2::Quaternion(q.x, q.y, q.z, q.w);
}

geometry_msgs::msg::Pose Blend(const geometry_msgs::msg::Transform& from,
                               const geometry_msgs::msg::Transform& to, double a) {
  geometry_msgs::msg::Pose pose;
  pose.position.x = from.translation.x + a * (to.translation.x - from.translation.x);
  pose.position.y = from.translation.y + a * (to.translation.y - from.translation.y);
  pose.position.z = from.translation.z + a * (to.translation.z - from.translation.z);
  const tf2::Quaternion q = tf2::slerp(QuaternionOf(from.rotation), QuaternionOf(to.rotation), a);
  pose.orientation.x = q.x();
  pose.orientation.y = q.y();
  pose.orientation.z = q.z();
  pose.orientation.w = q.w();
  return pose;
}

}  // namespace

geometry_msgs::msg::Pose InterpolateEndEffectorPose(
    const trajectory_msgs::msg::MultiDOFJointTrajectory& trajectory, double t) {
  const auto& points = trajectory.points;
  if (points.empty()) return geometry_msgs::msg::Pose();

  double last_upper = 0.0;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const double earlier = ToSeconds(points[i].time_from_start);
    last_upper = ToSeconds(points[i + 1].time_from_start);
    // At a time shared by two segments the earlier one wins: with points at 0, 1 and 2, t = 1
    // gives factor 1 in the first segment, which is the second point.
    if (earlier <= t && t <= last_upper) {
      const auto& from = points[i].transforms;
      const auto& to = points[i + 1].transforms;
      if (from.empty() || to.empty()) return geometry_msgs::msg::Pose();
      return Blend(from.front(), to.front(), SegmentFactor(t, earlier, last_upper));
    }
  }

  // Reached when no segment holds t. With a single point the loop never runs, and back and front
  // are the same point.
  const auto& chosen = t >= last_upper ? points.back() : points.front();
  return chosen.transforms.empty() ? geometry_msgs::msg::Pose() : PoseOf(chosen.transforms.front());
}

std::vector<double> InterpolateJointPositions(
    const trajectory_msgs::msg::JointTrajectory& trajectory, double t) {
  const auto& points = trajectory.points;
  if (points.empty()) return {};

  // Counts the leading points at or before t. With times 0, 1, 1, 2 and t = 1 it reaches 3, so the
  // later of the two equal points is used, whereas the pose search would take the earlier.
  size_t passed = 0;
  while (passed < points.size() && ToSeconds(points[passed].time_from_start) <= t) ++passed;
  // These two returns keep the indices passed - 1 and passed within the list.
  if (passed == 0) return points.front().positions;
  if (passed == points.size()) return points.back().positions;

  const auto& earlier = points[passed - 1];
  const auto& later = points[passed];
  const double a =
      SegmentFactor(t, ToSeconds(earlier.time_from_start), ToSeconds(later.time_from_start));
  const size_t count = std::min(earlier.positions.size(), later.positions.size());
  std::vector<double> positions(count);
  for (size_t j = 0; j < count; ++j) {
    // Positions 1.0 and 3.0 with a = 0.5 give 2.0.
    positions[j] = earlier.positions[j] + (later.positions[j] - earlier.positions[j]) * a;
  }
  return positions;
}

}  // namespace orvis::arm_control::ros_centre
