// The machine's interpolators: a retimed trajectory resampled at the control period.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/cubic_spline_planning.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/trajectory_shaping.h"
#include "vardek_machine/utility/cubic_spline.h"

namespace orvis::arm_control::machine {

namespace {

using Point = MachineBase::SingleTrajectoryPoint;

// NewInterTrajectoryCubic refuses every other joint count before it builds the planner, so the
// bounds, the copied joints and the six values cut from each planned sample agree in size.
constexpr unsigned kPlannerJoints = 6;
constexpr float kPlannerSpeed = 0.2f;  // rad/s, the planner's average joint speed
constexpr double kTwoPi = 2.0 * 3.141592653589793;

bool IsUsableStep(double step) { return std::isfinite(step) && step > 0.0; }

// True when some point's first n joints differ from those of the first point. Every point holds
// at least n joints.
bool HasDistinctPoints(const std::vector<Point>& points, size_t n) {
  // Reading points.front() needs a non-empty list. The comparison is exact, with no tolerance, so
  // a difference in the last bit of one joint already makes the points distinct.
  const std::vector<double> first(points.front().joint.begin(), points.front().joint.begin() + n);
  return std::any_of(points.begin() + 1, points.end(), [&](const Point& point) {
    return !std::equal(first.begin(), first.end(), point.joint.begin());
  });
}

}  // namespace

bool MachineBase::InterTrajectory(const Trajectories& trajectories_in, double interp_time_step,
                                  Trajectories& trajectories_out, InterpMethod method) const {
  switch (method) {
    case InterpMethod::cubic:
      VARDEK_CHECK(InterTrajectoryCubic(trajectories_in, interp_time_step, trajectories_out));
      return true;
    case InterpMethod::new_cubic:
      VARDEK_CHECK(NewInterTrajectoryCubic(trajectories_in, interp_time_step, trajectories_out));
      return true;
    default:
      VARDEK_CHECK(InterTrajectoryLinear(trajectories_in, interp_time_step, trajectories_out));
      return true;
  }
}

// A single point has no segment to resample, so the whole input is copied, header fields included.
// For anything else, an exception from the sampler is logged and turned into false, and an empty
// result counts as failure too.
bool MachineBase::InterTrajectoryLinear(const Trajectories& input, double step,
                                        Trajectories& output) const {
  if (input.points.size() == 1) {
    output = input;
    return true;
  }
  try {
    output = detail::SampleJointAtEqualIntervals(input, step);
  } catch (const std::exception& e) {
    VARDEK_ERROR("SampleJointAtEqualIntervals failed error is {}", e.what());
    return false;
  }
  return !output.points.empty();
}

// Fits one cubic spline per joint through the points and reads them all at the same multiples of
// step. Sample times count from the first point, so the first sample is at 0 whatever that point's
// own time. Samples are appended to output.points, which must therefore arrive empty: a slot
// already there would keep its old time and settings.
bool MachineBase::InterTrajectoryCubic(const Trajectories& input, double step,
                                       Trajectories& output) const {
  output.force_type = input.force_type;
  output.start_time = input.start_time;
  const std::vector<Point>& points = input.points;
  const size_t count = points.size();
  if (count == 1) {
    output.points = points;
    return true;
  }
  // An empty input also ends here, before points.front() is read below.
  if (count < 3) {
    VARDEK_ERROR("cubic interpolation needs one point or at least three, got {}", count);
    return false;
  }
  if (!IsUsableStep(step)) {
    VARDEK_ERROR("interpolation step {} is not a positive time", step);
    return false;
  }

  const double t0 = points.front().time_from_start;
  std::vector<double> knots(count);
  for (size_t i = 0; i < count; ++i) knots[i] = points[i].time_from_start - t0;
  const double span = knots.back();
  // With a step of 0.01 s, points spanning 0.004 s come back unchanged, with their own times. A
  // last point timed before the first gives a negative span and takes this path as well.
  if (span < step) {  // shorter than one step: the points as they are
    output.points = points;
    return true;
  }
  int64_t samples = 0;
  // The length is checked before times is sized, so an overlong trajectory is refused without
  // allocating its samples.
  if (!detail::CountSamples(span, step, false, samples)) {
    VARDEK_ERROR("cubic interpolation of {} s is longer than the {} s that are sampled", span,
                 detail::kMaxSampledSpan);
    return false;
  }
  std::vector<double> times(static_cast<size_t>(samples));
  // Each time is computed from its index instead of by repeated addition, so rounding errors do
  // not build up over a long trajectory.
  for (int64_t k = 0; k < samples; ++k) times[k] = k * step;

  // Each point lends its force settings and joint-move speed to the first sample of its segment.
  std::vector<const Point*> sources(times.size(), nullptr);
  // No sample before the end has this index, so the first sample always counts as a new segment.
  // With knots 0, 0.5, 1.0 and a step of 0.25, the samples at 0, 0.25, 0.5, 0.75 find p = 0, 1, 1,
  // 2: the first, second and fourth take settings from points 0, 1 and 2, and the third keeps the
  // defaults. A sample past the last knot gives p == count and has no source.
  size_t last = count;
  for (size_t k = 0; k < times.size(); ++k) {
    const size_t p = std::lower_bound(knots.begin(), knots.end(), times[k]) - knots.begin();
    if (p != last && p < count) sources[k] = &points[p];
    last = p;
  }

  const size_t n = points.front().joint.size();
  std::vector<double> values(count);
  for (size_t j = 0; j < n; ++j) {
    for (size_t i = 0; i < count; ++i) values[i] = points[i].joint.at(j);
    utility::cubicSpline spline;
    // Both boundary values are 0.0 under the first-derivative bound type, so each joint starts and
    // ends the trajectory with zero velocity.
    spline.loadData(knots, values, static_cast<int>(count), 0.0, 0.0,
                    utility::cubicSpline::BoundType_First_Derivative);
    for (size_t k = 0; k < times.size(); ++k) {
      double value;
      if (!spline.getYbyX(times[k], value)) {
        VARDEK_ERROR("cubic spline of joint {} has no value at {} s", j, times[k]);
        return false;
      }
      // The pass for the first joint creates the samples, and the passes for later joints only
      // fill in their value. The joint list gets its full length here so that at(j) is in range
      // for all of them.
      if (output.points.size() <= k) {
        Point sample;
        sample.time_from_start = times[k];
        sample.joint.assign(n, 0.0);
        if (sources[k] != nullptr) {
          sample.stiff = sources[k]->stiff;
          sample.cat_force_torque = sources[k]->cat_force_torque;
          sample.mov_j_speed = sources[k]->mov_j_speed;
        }
        output.points.push_back(std::move(sample));
      }
      output.points[k].joint.at(j) = value;
    }
  }
  return true;
}

// The planner sets its own timing from the joint positions and the average speed. The input times
// serve only to place the result after the first point's time and to choose the point from which
// each sample is built.
bool MachineBase::NewInterTrajectoryCubic(const Trajectories& input, double step,
                                          Trajectories& output) const {
  output.force_type = input.force_type;
  output.start_time = input.start_time;
  const std::vector<Point>& points = input.points;
  if (points.empty()) return false;
  const size_t n = points.front().joint.size();
  if (n != kPlannerJoints) {
    VARDEK_ERROR("spline planner needs {} joints, got {}", kPlannerJoints, n);
    return false;
  }
  if (!IsUsableStep(step)) {
    VARDEK_ERROR("interpolation step {} is not a positive time", step);
    return false;
  }

  CubicSplinePlanning planner(kPlannerJoints, std::vector<double>(kPlannerJoints, -kTwoPi),
                              std::vector<double>(kPlannerJoints, kTwoPi));
  for (const Point& point : points) {
    std::vector<double> joint(n);
    // at throws when a later point has fewer joints than the first, so HasDistinctPoints can rely
    // on n values in every point.
    for (size_t j = 0; j < n; ++j) joint[j] = point.joint.at(j);
    planner.addPoint(joint);
  }
  planner.setAverageSpeed(kPlannerSpeed);
  // Points that all stand at one place need no plan; any others must get one.
  if (!planner.initCubicSplineWithControlPoints() && HasDistinctPoints(points, n)) {
    VARDEK_ERROR("spline planner refused the trajectory's points");
    return false;
  }
  // The plan's length is the sum of its intervals. It is checked before
  // insertAllJointsCubicSpline, so that a plan beyond the limit is never sampled.
  double planned = 0.0;
  for (const double interval : planner.timeIntervals) planned += interval;
  int64_t planned_samples = 0;
  if (!detail::CountSamples(planned, step, true, planned_samples)) {
    VARDEK_ERROR("spline plan of {} s is longer than the {} s that are sampled", planned,
                 detail::kMaxSampledSpan);
    return false;
  }
  planner.insertAllJointsCubicSpline(step);

  const std::vector<CubicSplinePlanning::CoordinatesWithTimeStamp>& samples = planner.coordinates;
  const double t0 = points.front().time_from_start;
  const double span = points.back().time_from_start - t0;
  // Written as a negation so that a NaN span is caught too. The input points are then returned as
  // they are, as they also are when the plan gives fewer than two samples.
  if (!(span >= detail::kMinSpan) || samples.size() < 2) {
    output.points = points;
    return true;
  }
  for (size_t k = 0; k < samples.size(); ++k) {
    // With a step of 0.01 and a first point at 2.0 s, sample 50 is stamped 2.5 s.
    const double t = k * step + t0;
    const detail::Segment segment = detail::FindSegment(points, t);
    // Within the loop this name hides the plan's total seconds declared above.
    const std::vector<double>& planned = samples[k].values;
    output.points.push_back(
        detail::SampleFrom(points[segment.previous], t,
                           std::vector<double>(planned.begin(), planned.begin() + kPlannerJoints)));
  }
  return true;
}

}  // namespace orvis::arm_control::machine
