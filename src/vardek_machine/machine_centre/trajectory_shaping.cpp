/*
 * Changes the timing of joint trajectories in two separate ways: stretching segments to respect
 * speed and acceleration limits, and resampling at a fixed step. Stretching makes two forward
 * passes, the second working on the velocities and times the first has set. Resampling checks the
 * input, counts the samples, then finds the segment around each sample time, interpolates the
 * joints and copies the force settings from the segment's earlier point. Neither changes its input
 * or keeps state between calls.
 */
#include "vardek_machine/machine_centre/trajectory_shaping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "vardek_machine/utility/debug_dump.h"

namespace orvis::arm_control::machine::detail {

namespace {

using Point = MachineBase::SingleTrajectoryPoint;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Width of the zero velocities at both ends, whatever the joint count. With more joints than this,
// the checked access in the acceleration pass throws.
constexpr size_t kArmJoints = 6;

// The largest |a[j] − b[j]| over the first n joints, bounds-checked.
double LargestDifference(const std::vector<double>& a, const std::vector<double>& b, size_t n) {
  double largest = 0.0;
  for (size_t j = 0; j < n; ++j) {
    const double difference = std::fabs(a.at(j) - b.at(j));
    if (difference > largest) largest = difference;
  }
  return largest;
}

}  // namespace

bool CountSamples(double span, double step, bool rounded, int64_t& count) {
  const double steps = span / step;
  // Written as negated comparisons so that NaN is rejected too. The test must precede the casts,
  // as converting a double out of integer range is undefined. On failure count is left alone; step
  // must be positive.
  if (!(steps >= 0.0) || !(steps <= kMaxSampledSpan / step)) return false;
  // For 1.0 s at 0.4 s the 2.5 steps round to 3, giving 4 samples; without rounding the count is
  // 2.
  count = rounded ? static_cast<int64_t>(std::llround(steps)) + 1 : static_cast<int64_t>(steps);
  return true;
}

MachineBase::Trajectories ReconstructTime(const MachineBase::Trajectories& trajectory,
                                          double max_vel, double max_acc) {
  if (trajectory.points.size() < 2) return trajectory;
  MachineBase::Trajectories result = trajectory;
  std::vector<Point>& w = result.points;
  const size_t n = w.front().joint.size();
  w.front().vel.assign(kArmJoints, 0.0);

  // Speed: a segment lasts at least its longest joint move at max_vel.
  for (size_t k = 0; k + 1 < w.size(); ++k) {
    Point& from = w[k];
    Point& to = w[k + 1];
    const double distance = LargestDifference(from.joint, to.joint, n);
    to.vel.assign(n, 0.0);
    if (distance > kEps) {
      const double shortest = distance / (kEps + max_vel);
      // The start may already have moved later, so slack in this segment absorbs the delay. With
      // times 0, 1, 3 and a first segment needing 2 s, the middle point moves to 2; if the second
      // needs 0.5 s, the end stays at 3.
      const double h = std::max(to.time_from_start - from.time_from_start, shortest);
      to.time_from_start = from.time_from_start + h;
      for (size_t j = 0; j < n; ++j) to.vel[j] = (to.joint[j] - from.joint[j]) / (kEps + h);
    }
  }
  // Has to follow the loop, which gave the last point the speed of its segment.
  w.back().vel.assign(kArmJoints, 0.0);
  result.Save(utility::get_debug_dir() + "/recon_vel.yaml");

  // Acceleration: a segment lasts at least its largest speed change at max_acc.
  for (size_t k = 0; k + 1 < w.size(); ++k) {
    const double change = LargestDifference(w[k + 1].vel, w[k].vel, n);
    const double shortest = change / (kEps + max_acc);
    // The shortest duration is not negative, so this also puts back in order a stationary point
    // that the speed pass left earlier than its moved predecessor.
    w[k + 1].time_from_start =
        w[k].time_from_start + std::max(w[k + 1].time_from_start - w[k].time_from_start, shortest);
  }
  return result;
}

std::vector<double> interpolateJoint(const std::vector<double>& a, const std::vector<double>& b,
                                     double t) {
  if (a.size() != b.size()) throw std::invalid_argument("Joint vector sizes do not match");
  std::vector<double> r(a.size());
  for (size_t j = 0; j < a.size(); ++j) r[j] = a[j] + (b[j] - a[j]) * t;
  return r;
}

// Binary search for the first point at or after t; the points must be in time order and not empty.
// With times 0, 1, 2, t = 1.5 gives {1, 2}, t = 1 gives {0, 1} and t = 0 gives {0, 0}.
Segment FindSegment(const std::vector<Point>& points, double t) {
  size_t lo = 0;
  size_t hi = points.size() - 1;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (points[mid].time_from_start >= t) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return {lo == 0 ? 0 : lo - 1, lo};
}

Point SampleFrom(const Point& source, double t, std::vector<double> joint) {
  Point sample;
  sample.time_from_start = t;
  sample.joint = std::move(joint);
  sample.dumping = source.dumping;
  sample.stiff = source.stiff;
  sample.cat_force_torque = source.cat_force_torque;
  return sample;
}

MachineBase::Trajectories SampleJointAtEqualIntervals(const MachineBase::Trajectories& trajectory,
                                                      double step) {
  MachineBase::Trajectories result;
  result.start_time = trajectory.start_time;
  result.force_type = trajectory.force_type;
  const std::vector<Point>& points = trajectory.points;
  if (points.empty()) throw std::invalid_argument("Input trajectory is empty");
  if (!(step > 0.0)) throw std::invalid_argument("Sample interval must be positive");
  for (size_t i = 1; i < points.size(); ++i) {
    if (points[i].time_from_start < points[i - 1].time_from_start) {
      throw std::invalid_argument("Trajectory points must be in time order");
    }
  }
  // Needed besides the order check, because a comparison with NaN is false and would let it pass.
  for (const Point& point : points) {
    if (!std::isfinite(point.time_from_start)) {
      throw std::invalid_argument("Trajectory point times must be finite");
    }
  }

  const double t0 = points.front().time_from_start;
  const double span = points.back().time_from_start - t0;
  int64_t samples = 0;
  if (span >= kMinSpan && !CountSamples(span, step, true, samples)) {
    throw std::invalid_argument(fmt::format(
        "Trajectory of {} s is longer than the {} s that are sampled", span, kMaxSampledSpan));
  }
  // A span under half a step gives one sample or none; the original points are returned then, not
  // resampled.
  if (samples <= 1) {
    result.points = points;
    return result;
  }
  result.points.reserve(static_cast<size_t>(samples));
  for (int64_t s = 0; s < samples; ++s) {
    // Computed from the index, so rounding errors do not add up over many samples.
    const double t = s * step + t0;
    const Segment segment = FindSegment(points, t);
    const Point& previous = points[segment.previous];
    const Point& next = points[segment.next];
    const double width = next.time_from_start - previous.time_from_start;
    // Zero width occurs at the first point, where both ends coincide, and at points sharing a
    // time. Past the end alpha exceeds 1: with a last segment from 0 to 1 s, a sample at 1.2 s
    // gets 1.2.
    const double alpha = width < kMinSpan ? 0.0 : (t - previous.time_from_start) / width;
    result.points.push_back(
        SampleFrom(previous, t, interpolateJoint(previous.joint, next.joint, alpha)));
  }
  return result;
}

}  // namespace orvis::arm_control::machine::detail
