/*
 * Builds the points and ramps the simulated arm's tests play, and reads back its joints and log
 * lines.
 */
#include "sim_fixtures.h"

namespace sim_test {

std::vector<double> OpenSim::Joints() {
  Info info;
  GetInfo(info);
  return info.joint.values;
}

Point PointAt(double value, size_t joints) {
  Point point;
  point.joint.assign(joints, value);
  return point;
}

Trajectory Ramp(size_t count, double step) {
  Trajectory trajectory;
  for (size_t i = 0; i < count; ++i) {
    // Multiplied, not summed, so rounding does not build up: Ramp(30000, 0.00001) ends at 0.29999
    // rad and 29.999 s.
    Point point = PointAt(static_cast<double>(i) * step);
    point.time_from_start = 0.001 * static_cast<double>(i);
    trajectory.points.push_back(point);
  }
  return trajectory;
}

size_t CountLines(const test_support::LogCapture& log, const std::string& fragment) {
  size_t count = 0;
  for (const test_support::CapturedLine& line : log.Lines()) {
    if (line.text.find(fragment) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace sim_test
