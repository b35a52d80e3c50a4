// Retiming and linear resampling of joint trajectories. Private to the machine module: only the
// machine base and its tests and benchmarks include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vardek_machine/machine_centre/machine_base.h"

namespace orvis::arm_control::machine::detail {

// Seconds: shorter spans and segments count as none.
inline constexpr double kMinSpan = 1e-9;
// Seconds: the longest span that is sampled. An hour of samples at the 1 ms control period is
// 3.6 million points; beyond it memory, not the arm, would set the bound.
inline constexpr double kMaxSampledSpan = 3600.0;

// The samples `step` apart over `span` seconds, counted in 64 bits: whole steps rounded half
// away from zero, plus one; with `rounded` false, whole steps cut toward zero. False when the
// count is not a number or holds more than kMaxSampledSpan of samples at `step`.
bool CountSamples(double span, double step, bool rounded, int64_t& count);

// Stretches segments so that no joint moves faster than max_vel (rad/s) or changes its speed by
// more than max_acc (rad/s²), and gives every point joint velocities (zeros at both ends and at
// stationary points). Times only move later. Writes the trajectory after the speed pass to
// "recon_vel.yaml" in the debug directory. An input without points, or with one, comes back
// unchanged. Throws std::out_of_range when a point holds fewer joints than the first, or when
// there are more than six.
MachineBase::Trajectories ReconstructTime(const MachineBase::Trajectories& trajectory,
                                          double max_vel, double max_acc);

// Samples every `step` seconds from the first point's time, joints interpolated linearly
// within the segment that holds the sample (extended along the last segment past the end).
// Throws std::invalid_argument for an input without points, a step that is not positive,
// points out of time order or at times that are not finite, or a span beyond kMaxSampledSpan.
MachineBase::Trajectories SampleJointAtEqualIntervals(const MachineBase::Trajectories& trajectory,
                                                      double step);

// a + (b − a)·t per joint, t not limited to [0, 1]. Throws std::invalid_argument when the sizes
// differ.
std::vector<double> interpolateJoint(const std::vector<double>& a, const std::vector<double>& b,
                                     double t);

// The segment that holds time t: `next` is the first point whose time reaches t (the last point
// when none does), `previous` the point before it (0 for the first).
struct Segment {
  size_t previous;
  size_t next;
};
Segment FindSegment(const std::vector<MachineBase::SingleTrajectoryPoint>& points, double t);

// A sample at time t with the given joints and the force settings of `source`.
MachineBase::SingleTrajectoryPoint SampleFrom(const MachineBase::SingleTrajectoryPoint& source,
                                              double t, std::vector<double> joint);

}  // namespace orvis::arm_control::machine::detail
