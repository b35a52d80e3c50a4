/*
 * Checks the point-to-point generators for seven joints and for one Cartesian parameter against
 * durations and positions worked out by hand. A generator is built from a speed factor and a goal,
 * optionally given other limits with setMax, planned from a start with
 * calculateSynchronizedValues, and only then asked for offsets over time. Those offsets count from
 * the start, not from zero. With peak velocity v and acceleration a, a ramp lasts 1.5·v/a and
 * covers half of v times that time, and a move of distance d that reaches v takes d/v plus one
 * ramp.
 */
#include "kelmon_sdk/motion_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace motion_generator_test {

using tarvo::CartMotionGenerator;
using tarvo::JointMotionGenerator;
using Joints = std::array<double, 7>;

constexpr Joints kZero{};
constexpr Joints kDefaultMaxVelocity = {1.0, 1.0, 1.0, 1.0, 1.25, 1.25, 1.25};
constexpr double kDefaultAcceleration = 2.5;

Joints offsetsAt(const JointMotionGenerator& generator, double t) {
  Joints offsets{};
  generator.calculateDesiredValues(t, offsets);
  return offsets;
}

Joints oneJoint(std::size_t joint, double distance) {
  Joints goal{};
  goal[joint] = distance;
  return goal;
}

TEST(JointMotionGeneratorTest, WorkedDurations) {
  struct Case {
    const char* name;
    double speedFactor;
    Joints goal;
    double duration;
  };
  // Too short to reach 1 rad/s, which needs 0.6 rad for both ramps: the peak is √(d·a/1.5) ≈ 0.408
  // rad/s and the time is two ramps, 2·√(1.5·0.1/2.5) ≈ 0.49 s.
  const double shortMove = 1.2 * std::sqrt((4.0 / 3.0) * 0.1 * 6.25 / 5.0);  // ≈ 0.49 s
  const Joints pair = {1.0, 0, 0, 0, 0.5, 0, 0};
  // At full speed, 1 rad takes 1/1 + 0.6 = 1.6 s on joint 1 and 1/1.25 + 0.75 = 1.55 s on joint 5.
  // Half speed halves velocity and acceleration alike: 1/0.5 + 1.5·0.5/1.25 = 2.6 s, while the
  // short move depends on acceleration alone and stretches by √2.
  const Case cases[] = {
      {"1 rad on joint 1", 1.0, oneJoint(0, 1.0), 1.6},
      {"1 rad on joint 4", 1.0, oneJoint(3, 1.0), 1.6},
      {"1 rad on joint 5 at 1.25 rad/s", 1.0, oneJoint(4, 1.0), 1.55},
      {"0.1 rad, no constant-velocity phase", 1.0, oneJoint(0, 0.1), shortMove},
      {"0.5 rad on joint 5 alone", 1.0, oneJoint(4, 0.5), 1.0954451150103321},
      {"the pair ends with joint 1", 1.0, pair, 1.6},
      {"speed factor 0.5", 0.5, oneJoint(0, 1.0), 2.6},
      {"speed factor 0.5, short move", 0.5, oneJoint(0, 0.1), std::sqrt(2.0) * shortMove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JointMotionGenerator generator(c.speedFactor, c.goal);
    generator.calculateSynchronizedValues(kZero);
    EXPECT_NEAR(generator.getTime(), c.duration, 1e-12);
    Joints offsets{};
    EXPECT_FALSE(generator.calculateDesiredValues(c.duration - 1e-3, offsets));
    EXPECT_TRUE(generator.calculateDesiredValues(c.duration + 1e-12, offsets));
    EXPECT_EQ(offsets, c.goal);
  }
}

TEST(JointMotionGeneratorTest, WorkedPhases) {
  JointMotionGenerator single(1.0, oneJoint(0, 1.0));
  single.calculateSynchronizedValues(kZero);
  // The ramp covers 0.5·0.6·1 = 0.3 rad; another 0.4 s at 1 rad/s then brings the joint to 0.7.
  EXPECT_NEAR(offsetsAt(single, 0.6)[0], 0.3, 1e-12);
  EXPECT_NEAR(offsetsAt(single, 1.0)[0], 0.7, 1e-12);  // one second at 1 rad/s after t1

  // Joint 5 is slowed to end with joint 1: vs ≈ 0.3615, t1 ≈ 0.2169, t2 ≈ 1.3831.
  JointMotionGenerator pair(1.0, {1.0, 0, 0, 0, 0.5, 0, 0});
  pair.calculateSynchronizedValues(kZero);
  // Smaller root of 0.5/vs + 0.6·vs = 1.6, the condition that joint 5 takes as long as joint 1.
  const double vs = (10.0 - std::sqrt(53.125)) / 7.5;
  const double t1 = 0.6 * vs;
  EXPECT_NEAR(vs, 0.3615, 1e-4);
  EXPECT_NEAR(t1, 0.2169, 1e-4);
  EXPECT_NEAR(offsetsAt(pair, t1)[4], 0.5 * t1 * vs, 1e-12);
  EXPECT_NEAR(offsetsAt(pair, 1.6 - t1)[4], 0.5 - 0.5 * t1 * vs, 1e-12);
  // Both sample times lie between t1 and t2, so the difference quotient is the constant velocity
  // itself.
  const double cruise = (offsetsAt(pair, 1.3)[4] - offsetsAt(pair, 0.3)[4]) / 1.0;
  EXPECT_NEAR(cruise, vs, 1e-12);
}

// Offsets sampled every `h` from the rest before the move to the rest after it.
std::vector<Joints> sampled(const JointMotionGenerator& generator, double h, double end) {
  // The extra rest sample ahead of t = 0 lets the differences catch a jump at the very start.
  std::vector<Joints> samples{kZero};
  for (double t = 0; t <= end; t += h) samples.push_back(offsetsAt(generator, t));
  return samples;
}

TEST(JointMotionGeneratorTest, RandomMovesStayWithinLimitsAndEndTogether) {
  std::mt19937 rng(4711);
  std::uniform_real_distribution<double> speed(0.3, 1.5);
  std::uniform_real_distribution<double> distance(0.2, 2.5);
  std::uniform_real_distribution<double> startPosition(-1.0, 1.0);
  std::bernoulli_distribution moves(0.75);
  std::bernoulli_distribution negative(0.5);
  const double h = 1e-3;

  for (int draw = 0; draw < 12; ++draw) {
    const double speedFactor = speed(rng);
    Joints start{};
    Joints delta{};
    for (std::size_t i = 0; i < 7; ++i) {
      start[i] = startPosition(rng);
      if (moves(rng)) delta[i] = (negative(rng) ? -1.0 : 1.0) * distance(rng);
    }
    // Twelve draws give each of the seven joints the forced move at least once; without it, a draw
    // could plan an empty motion.
    delta[draw % 7] = 1.0;  // at least one joint moves
    Joints goal{};
    Joints mirroredGoal{};
    for (std::size_t i = 0; i < 7; ++i) {
      goal[i] = start[i] + delta[i];
      mirroredGoal[i] = start[i] - delta[i];
    }
    SCOPED_TRACE(testing::Message() << "draw " << draw << " speed factor " << speedFactor);
    JointMotionGenerator generator(speedFactor, goal);
    generator.calculateSynchronizedValues(start);
    JointMotionGenerator mirrored(speedFactor, mirroredGoal);
    mirrored.calculateSynchronizedValues(start);
    const double duration = generator.getTime();
    EXPECT_NEAR(mirrored.getTime(), duration, 1e-12);

    const std::vector<Joints> samples = sampled(generator, h, duration + 5 * h);
    const double maxAcceleration = kDefaultAcceleration * speedFactor;
    for (std::size_t i = 0; i < 7; ++i) {
      const double maxVelocity = kDefaultMaxVelocity[i] * speedFactor;
      double peak = 0;
      // An average slope over one sample cannot exceed the true peak, so the limit holds without
      // an allowance for h.
      for (std::size_t k = 1; k < samples.size(); ++k) {
        peak = std::max(peak, std::fabs(samples[k][i] - samples[k - 1][i]) / h);
      }
      EXPECT_LE(peak, maxVelocity * (1 + 1e-9)) << "joint " << i;
      if (delta[i] == 0) {
        EXPECT_EQ(peak, 0.0) << "joint " << i;
        continue;
      }
      // The acceleration's change per sample is bounded by the profile's largest jerk,
      // (8/3)·a²/vs: neither velocity nor acceleration jumps.
      const double jerkStep = (8.0 / 3.0) * maxAcceleration * maxAcceleration / peak * h;
      double lastAcceleration = 0;
      for (std::size_t k = 1; k + 1 < samples.size(); ++k) {
        const double acceleration =
            (samples[k + 1][i] - 2 * samples[k][i] + samples[k - 1][i]) / (h * h);
        ASSERT_LE(std::fabs(acceleration), maxAcceleration * (1 + 1e-9))
            << "joint " << i << " k " << k;
        ASSERT_LE(std::fabs(acceleration - lastAcceleration), jerkStep * (1 + 1e-6) + 1e-6)
            << "joint " << i << " k " << k;
        lastAcceleration = acceleration;
      }
      // No moving joint may arrive before the common end, which shows that the faster ones were
      // slowed to match the slowest.
      EXPECT_NE(offsetsAt(generator, duration - 0.01)[i], delta[i]) << "joint " << i;
      // goal − start gives back delta only up to rounding, hence no exact comparison.
      EXPECT_NEAR(offsetsAt(generator, duration)[i], delta[i], 1e-15) << "joint " << i;
    }
    Joints offsets{};
    EXPECT_FALSE(generator.calculateDesiredValues(duration - 0.01, offsets));
    EXPECT_TRUE(generator.calculateDesiredValues(duration, offsets));
    for (double t = 0; t <= duration; t += 0.05) {
      const Joints forward = offsetsAt(generator, t);
      const Joints backward = offsetsAt(mirrored, t);
      for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(backward[i], -forward[i], 1e-12);
    }
  }
}

TEST(JointMotionGeneratorTest, StartAtTheGoalIsFinishedAtOnce) {
  const Joints position = {0.1, -0.2, 0.3, 1.0, -1.0, 0.5, 0.0};
  JointMotionGenerator generator(1.0, position);
  generator.calculateSynchronizedValues(position);
  EXPECT_EQ(generator.getTime(), 0.0);
  for (double t : {0.0, 0.5, 10.0}) {
    Joints offsets{};
    // Filled with a value that must be overwritten, so an untouched array fails.
    offsets.fill(9.0);
    EXPECT_TRUE(generator.calculateDesiredValues(t, offsets));
    EXPECT_EQ(offsets, kZero);
  }
}

TEST(JointMotionGeneratorTest, DistanceOfExactly1e6IsEvaluatedButNotPlanned) {
  Joints goal = oneJoint(0, 1.0);
  // Planning skips joint 3 at this distance, so joint 1 sets the 1.6 s; evaluation still reports
  // the full goal offset of joint 3 from the first sample on.
  goal[2] = 1e-6;
  JointMotionGenerator generator(1.0, goal);
  generator.calculateSynchronizedValues(kZero);
  EXPECT_NEAR(generator.getTime(), 1.6, 1e-12);
  Joints offsets{};
  EXPECT_FALSE(generator.calculateDesiredValues(0.0, offsets));
  EXPECT_EQ(offsets[2], 1e-6);
  EXPECT_FALSE(generator.calculateDesiredValues(0.8, offsets));
  EXPECT_EQ(offsets[2], 1e-6);
  EXPECT_TRUE(generator.calculateDesiredValues(1.6, offsets));
}

TEST(JointMotionGeneratorTest, PastTheEndHoldsTheGoal) {
  const Joints goal = {0.4, -0.7, 0, 0, 0, 0, 1.1};
  JointMotionGenerator generator(1.0, goal);
  generator.calculateSynchronizedValues(kZero);
  for (double late : {0.0, 1.0, 1000.0}) {
    Joints offsets{};
    EXPECT_TRUE(generator.calculateDesiredValues(generator.getTime() + late, offsets));
    EXPECT_EQ(offsets, goal);
  }
}

TEST(JointMotionGeneratorTest, SetMaxReplacesTheScaledLimits) {
  Joints velocity;
  Joints acceleration;
  velocity.fill(0.5);
  acceleration.fill(1.25);
  // The setMax values are scaled by the speed factor too: 2·0.5 = 1.0 rad/s gives 1.6 s, and
  // factor 1 below leaves 0.5 rad/s and 2.6 s.
  JointMotionGenerator generator(2.0, oneJoint(6, 1.0));
  generator.setMax(velocity, acceleration, acceleration);
  generator.calculateSynchronizedValues(kZero);
  EXPECT_NEAR(generator.getTime(), 1.6, 1e-12);  // 1.0 rad/s and 2.5 rad/s² after scaling

  JointMotionGenerator halfSpeed(1.0, oneJoint(6, 1.0));
  halfSpeed.setMax(velocity, acceleration, acceleration);
  halfSpeed.calculateSynchronizedValues(kZero);
  EXPECT_NEAR(halfSpeed.getTime(), 2.6, 1e-12);
}

TEST(JointMotionGeneratorTest, ReplanningForgetsJointsThatNoLongerMove) {
  JointMotionGenerator generator(1.0, oneJoint(0, 0.1));
  // Joint 3 has 2 rad to go here and needs 2.6 s; the second plan must not keep any of that once
  // its distance is zero.
  generator.calculateSynchronizedValues(oneJoint(2, -2.0));
  EXPECT_GT(generator.getTime(), 2.0);
  generator.calculateSynchronizedValues(kZero);
  EXPECT_NEAR(generator.getTime(), 1.2 * std::sqrt((4.0 / 3.0) * 0.1 * 6.25 / 5.0), 1e-12);
  Joints offsets{};
  EXPECT_TRUE(generator.calculateDesiredValues(generator.getTime(), offsets));
  EXPECT_EQ(offsets, oneJoint(0, 0.1));
}

TEST(CartMotionGeneratorTest, ProfileOfOneParameter) {
  CartMotionGenerator generator(1.0, 1.5);
  // From 0.5 to 1.5 is a distance of 1, so the final offset is 1.0 and not the goal value.
  generator.calculateSynchronizedValues(0.5);
  EXPECT_NEAR(generator.getTime(), 1.6, 1e-12);
  double offset = 0;
  EXPECT_FALSE(generator.calculateDesiredValues(0.6, &offset));
  EXPECT_NEAR(offset, 0.3, 1e-12);
  EXPECT_TRUE(generator.calculateDesiredValues(1.6, &offset));
  EXPECT_EQ(offset, 1.0);
  EXPECT_TRUE(generator.calculateDesiredValues(50.0, &offset));
  EXPECT_EQ(offset, 1.0);
}

TEST(CartMotionGeneratorTest, NoDistanceIsFinishedAtOnce) {
  // 1e-7 lies under the smallest distance that counts as a move and yields offset 0, not 1e-7.
  for (double goal : {0.0, 1e-7}) {
    CartMotionGenerator generator(1.0, goal);
    generator.calculateSynchronizedValues(0.0);
    EXPECT_EQ(generator.getTime(), 0.0);
    double offset = 5.0;
    EXPECT_TRUE(generator.calculateDesiredValues(0.0, &offset));
    EXPECT_EQ(offset, 0.0);
  }
}

TEST(CartMotionGeneratorTest, SetMaxReplacesTheScaledLimits) {
  CartMotionGenerator generator(0.5, 1.0);
  // 0.5·2 = 1 and 0.5·5 = 2.5 equal the limits of joint 1 at full speed, hence the same 1.6 s.
  generator.setMax(2.0, 5.0, 5.0);
  generator.calculateSynchronizedValues(0.0);
  EXPECT_NEAR(generator.getTime(), 1.6, 1e-12);

  CartMotionGenerator shortMove(0.5, 0.1);
  shortMove.calculateSynchronizedValues(0.0);
  EXPECT_NEAR(shortMove.getTime(), std::sqrt(2.0) * 1.2 * std::sqrt((4.0 / 3.0) * 0.1 * 6.25 / 5.0),
              1e-12);
}

}  // namespace motion_generator_test
