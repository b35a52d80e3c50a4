/*
 * Builds trajectories for the tests, reads their times back and redirects the debug directory
 * through an environment variable that is removed, not restored, afterwards.
 */
#include "trajectory_fixtures.h"

#include <cstdlib>

namespace trajectory_test {

Trajectory MakeTrajectory(const std::vector<std::vector<double>>& joints,
                          const std::vector<double>& times) {
  Trajectory trajectory;
  for (size_t i = 0; i < joints.size(); ++i) {
    Point point;
    point.joint = joints[i];
    // Too few times throw std::out_of_range, while surplus times are ignored.
    point.time_from_start = times.at(i);
    trajectory.points.push_back(point);
  }
  return trajectory;
}

std::vector<double> Times(const Trajectory& trajectory) {
  std::vector<double> times;
  for (const Point& point : trajectory.points) times.push_back(point.time_from_start);
  return times;
}

RedirectedDebugDir::RedirectedDebugDir() { setenv("VARDEK_TRAJ_DIR", dir_.Path().c_str(), 1); }

RedirectedDebugDir::~RedirectedDebugDir() { unsetenv("VARDEK_TRAJ_DIR"); }

}  // namespace trajectory_test
