/*
 * Plans and samples point-to-point moves with smooth velocity ramps and, if the distance allows, a
 * constant-velocity stretch between them. calculateSynchronizedValues must run first: it stores
 * the distance and phases that calculateDesiredValues evaluates at a time counted from the start
 * of the move. Results are offsets from the start, not positions. JointMotionGenerator stretches
 * seven joints to the slowest one's duration; CartMotionGenerator plans a single value with the
 * same profile functions.
 */
#include "kelmon_sdk/motion_generator.h"

#include <algorithm>
#include <cmath>

namespace tarvo {
namespace internal {

// One axis's planned profile.
struct AxisPhases {
  double vs = 0;  // peak velocity, positive
  double t1 = 0;  // end of the acceleration phase
  double t2 = 0;  // start of the deceleration phase
  double tf = 0;  // end of the move
  double q1 = 0;  // signed offset at t1
};

}  // namespace internal

namespace {

using internal::AxisPhases;

// A distance up to this counts as no motion.
constexpr double kMotionThreshold = 1e-6;
constexpr double kDefaultAcceleration = 2.5;

// Duration of the fastest profile over `distance` (positive) alone: the peak velocity is
// `maxVelocity`, or lower when the distance is too short to reach it.
double fastestProfileDuration(double distance, double maxVelocity, double startAcceleration,
                              double goalAcceleration) {
  double peak = maxVelocity;
  // The two ramps cover 0.75·v²/as + 0.75·v²/ag. With v = 1 and both accelerations 2.5 that is
  // 0.6, so a distance of 0.15 never reaches v: the peak becomes √(4/3 · 0.15 · 6.25 / 5) = 0.5,
  // where the ramps alone fill the distance.
  if (distance < 0.75 * maxVelocity * maxVelocity / startAcceleration +
                     0.75 * maxVelocity * maxVelocity / goalAcceleration) {
    peak = std::sqrt((4.0 / 3.0) * distance * startAcceleration * goalAcceleration /
                     (startAcceleration + goalAcceleration));
  }
  // A ramp's acceleration peaks at 1.5 times its mean, and a ramp covers half of what the peak
  // velocity would. Distance 1 at peak 1 and accelerations 2.5 thus takes 0.3 + 0.3 + 1 = 1.6.
  const double t1 = 1.5 * peak / startAcceleration;
  const double d2 = 1.5 * peak / goalAcceleration;
  return t1 / 2 + d2 / 2 + distance / peak;
}

double profileDirection(double distance) { return distance < 0 ? -1.0 : 1.0; }

// The profile over the signed `distance` whose peak velocity is lowered to end at `duration`:
// the smaller root of 0.75·(as + ag)·v² − duration·as·ag·v + |distance|·as·ag = 0.
AxisPhases synchronisedPhases(double distance, double sign, double duration,
                              double startAcceleration, double goalAcceleration) {
  const double qa = 0.75 * (startAcceleration + goalAcceleration);
  const double qb = -duration * startAcceleration * goalAcceleration;
  const double qc = std::fabs(distance) * startAcceleration * goalAcceleration;
  // Zero in exact arithmetic for a joint that sets the duration without cruising, so rounding
  // could push it below zero and make the root NaN.
  const double disc = std::max(0.0, qb * qb - 4 * qa * qc);
  AxisPhases phases;
  // Distance 0.65, duration 1.6 and accelerations 2.5 give qa 3.75, qb −10, qc 4.0625 and vs 0.5,
  // then t1 0.3, tf 1.6, t2 1.3 and q1 0.075. The larger root, about 2.17, would put t2 before t1.
  phases.vs = (-qb - std::sqrt(disc)) / (2 * qa);
  phases.t1 = 1.5 * phases.vs / startAcceleration;
  const double d2 = 1.5 * phases.vs / goalAcceleration;
  phases.tf = phases.t1 / 2 + d2 / 2 + std::fabs(distance / phases.vs);
  phases.t2 = phases.tf - d2;
  phases.q1 = 0.5 * phases.t1 * sign * phases.vs;
  return phases;
}

// Offset from the start at time t of a planned axis; `finished` once at the goal.
double profileOffsetAt(double t, double distance, double sign, const AxisPhases& p,
                       bool& finished) {
  finished = false;
  const double td = p.t2 - p.t1;
  const double d2 = p.tf - p.t2;
  // Velocity here is vs·(3u² − 2u³) with u = t / t1, so the acceleration is zero at both ends of
  // the ramp and peaks at t1 / 2.
  if (t < p.t1) {
    return -(1 / (p.t1 * p.t1 * p.t1)) * p.vs * sign * (0.5 * t - p.t1) * t * t * t;
  }
  if (t < p.t2) return p.q1 + (t - p.t1) * p.vs * sign;
  if (t < p.tf) {
    // The outer bracket is −d2 at t2 and 0 at tf, so the offset runs from distance − d2·vs/2 to
    // distance and joins the cruise without a step.
    const double fromT2 = t - p.t1 - td;
    return distance +
           0.5 *
               ((1 / (d2 * d2 * d2)) * (t - p.t1 - 2 * d2 - td) * fromT2 * fromT2 * fromT2 +
                (2 * t - 2 * p.t1 - d2 - 2 * td)) *
               p.vs * sign;
  }
  finished = true;
  return distance;
}

}  // namespace

struct JointMotionGenerator::Impl {
  using Joints = std::array<double, 7>;

  // Defaults until setMax: a factor of 0.5 gives the first four joints velocity 0.5, the other
  // three 0.625, and accelerations of 1.25.
  Impl(double speedFactor, const Joints& goal) : goal(goal), speedFactor(speedFactor) {
    for (std::size_t i = 0; i < maxVelocity.size(); ++i) {
      maxVelocity[i] = (i < 4 ? 1.0 : 1.25) * speedFactor;
      maxStartAcceleration[i] = kDefaultAcceleration * speedFactor;
      maxGoalAcceleration[i] = kDefaultAcceleration * speedFactor;
    }
  }

  Joints goal;
  double speedFactor;
  Joints start{};
  Joints distance{};
  std::array<AxisPhases, 7> phases{};
  Joints maxVelocity{};
  Joints maxStartAcceleration{};
  Joints maxGoalAcceleration{};
};

JointMotionGenerator::JointMotionGenerator(double speedFactor, std::array<double, 7> goal)
    : impl_(std::make_unique<Impl>(speedFactor, goal)) {}

JointMotionGenerator::~JointMotionGenerator() = default;

// A stored plan keeps its old phases until calculateSynchronizedValues runs again. The scaled
// values must be positive, because the profiles divide by them.
void JointMotionGenerator::setMax(const std::array<double, 7>& maxVelocity,
                                  const std::array<double, 7>& maxStartAcceleration,
                                  const std::array<double, 7>& maxGoalAcceleration) {
  for (std::size_t i = 0; i < maxVelocity.size(); ++i) {
    impl_->maxVelocity[i] = maxVelocity[i] * impl_->speedFactor;
    impl_->maxStartAcceleration[i] = maxStartAcceleration[i] * impl_->speedFactor;
    impl_->maxGoalAcceleration[i] = maxGoalAcceleration[i] * impl_->speedFactor;
  }
}

// Two passes, because a joint's phases depend on the slowest joint's duration. As that is at least
// the joint's own shortest time, the lowered peak stays within its limit.
void JointMotionGenerator::calculateSynchronizedValues(const std::array<double, 7>& start) {
  Impl& d = *impl_;
  d.start = start;
  double duration = 0;
  for (std::size_t i = 0; i < d.goal.size(); ++i) {
    d.distance[i] = d.goal[i] - start[i];
    if (std::fabs(d.distance[i]) > kMotionThreshold) {
      duration = std::max(
          duration, fastestProfileDuration(std::fabs(d.distance[i]), d.maxVelocity[i],
                                           d.maxStartAcceleration[i], d.maxGoalAcceleration[i]));
    }
  }
  // A joint that does not move keeps phases of zero, also when a re-plan stops it moving.
  for (std::size_t i = 0; i < d.goal.size(); ++i) {
    d.phases[i] = std::fabs(d.distance[i]) > kMotionThreshold
                      ? synchronisedPhases(d.distance[i], profileDirection(d.distance[i]), duration,
                                           d.maxStartAcceleration[i], d.maxGoalAcceleration[i])
                      : AxisPhases{};
  }
}

// Returns true once the moving joints have reached their goals; unmoved ones give 0 and do not
// count. Before any plan the distances are zero, so it returns true at once.
bool JointMotionGenerator::calculateDesiredValues(double t, std::array<double, 7>& offsets) const {
  const Impl& d = *impl_;
  bool allFinished = true;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (std::fabs(d.distance[i]) < kMotionThreshold) {
      offsets[i] = 0;
      continue;
    }
    bool finished = false;
    offsets[i] =
        profileOffsetAt(t, d.distance[i], profileDirection(d.distance[i]), d.phases[i], finished);
    allFinished = allFinished && finished;
  }
  return allFinished;
}

double JointMotionGenerator::getTime() const {
  double duration = 0;
  for (const AxisPhases& phases : impl_->phases) duration = std::max(duration, phases.tf);
  return duration;
}

struct CartMotionGenerator::Impl {
  Impl(double speedFactor, double goal)
      : goal(goal),
        speedFactor(speedFactor),
        maxVelocity(speedFactor),
        maxStartAcceleration(kDefaultAcceleration * speedFactor),
        maxGoalAcceleration(kDefaultAcceleration * speedFactor) {}

  double goal;
  double speedFactor;
  double start = 0;
  double distance = 0;
  AxisPhases phases;
  double maxVelocity;
  double maxStartAcceleration;
  double maxGoalAcceleration;
};

CartMotionGenerator::CartMotionGenerator(double speedFactor, double goal)
    : impl_(std::make_unique<Impl>(speedFactor, goal)) {}

CartMotionGenerator::~CartMotionGenerator() = default;

void CartMotionGenerator::setMax(double maxVelocity, double maxStartAcceleration,
                                 double maxGoalAcceleration) {
  impl_->maxVelocity = maxVelocity * impl_->speedFactor;
  impl_->maxStartAcceleration = maxStartAcceleration * impl_->speedFactor;
  impl_->maxGoalAcceleration = maxGoalAcceleration * impl_->speedFactor;
}

// Only a goal above the start moves: a lower or equal one leaves the phases at zero, so getTime
// gives 0 and calculateDesiredValues reports the end at once.
void CartMotionGenerator::calculateSynchronizedValues(double start) {
  Impl& d = *impl_;
  d.start = start;
  d.distance = d.goal - start;
  d.phases = AxisPhases{};
  if (d.distance > kMotionThreshold) {
    const double duration = fastestProfileDuration(d.distance, d.maxVelocity,
                                                   d.maxStartAcceleration, d.maxGoalAcceleration);
    d.phases = synchronisedPhases(d.distance, 1.0, duration, d.maxStartAcceleration,
                                  d.maxGoalAcceleration);
  }
}

bool CartMotionGenerator::calculateDesiredValues(double t, double* offset) const {
  const Impl& d = *impl_;
  if (d.distance < kMotionThreshold) {
    *offset = 0;
    return true;
  }
  bool finished = false;
  *offset = profileOffsetAt(t, d.distance, 1.0, d.phases, finished);
  return finished;
}

double CartMotionGenerator::getTime() const { return impl_->phases.tf; }

}  // namespace tarvo
