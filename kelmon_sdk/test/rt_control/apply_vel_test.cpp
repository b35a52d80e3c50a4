#include "kelmon_sdk/apply_vel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "kelmon_sdk/exception.h"
#include "support/language_scope.h"

namespace apply_vel_test {

using Joints = std::array<double, 6>;

constexpr double kDt = 0.001;
constexpr double kMargin = 0.017453292519943295;
constexpr double kMaxAcceleration = 8.726646259971647;
constexpr double kStepIncrement = kMaxAcceleration * kDt * kDt;
constexpr double kVelocityIncrement = kMaxAcceleration * kDt;
constexpr Joints kMaxVelocity = {2.0943951023931953, 2.0943951023931953, 3.141592653589793,
                                 3.141592653589793,  3.490658503988659,  3.490658503988659};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Joints only(std::size_t joint, double value) {
  Joints values{};
  values[joint] = value;
  return values;
}

// One run of ApplyVel<6> at 1 ms, with the last command and implied velocity of each call.
class VelocityRun {
 public:
  explicit VelocityRun(const Joints& start, double lower = -3.0, double upper = 3.0) {
    av.lowerLimit_.assign(7, lower);
    av.upperLimit_.assign(7, upper);
    av.init(start, kDt);
    position = previous = start;
  }

  void apply(const Joints& request) {
    previous = position;
    previousVelocity = velocity;
    av.apply(request, position, velocity);
  }

  // Applies `request` until every joint stands still, at most `limit` calls; the number of
  // calls it took.
  int untilStill(const Joints& request, int limit = 10000) {
    for (int call = 1; call <= limit; ++call) {
      apply(request);
      if (std::all_of(velocity.begin(), velocity.end(), [](double v) { return v == 0; })) {
        return call;
      }
    }
    return -1;
  }

  double lowerEdge(std::size_t joint) const { return av.lowerLimit_[joint] + kMargin; }
  double upperEdge(std::size_t joint) const { return av.upperLimit_[joint] - kMargin; }

  tarvo::ApplyVel<6> av;
  Joints position{};
  Joints previous{};
  Joints velocity{};
  Joints previousVelocity{};
};

TEST(ApplyVelTest, RampsAtTheAccelerationLimitAndClamps) {
  struct Case {
    std::size_t joint;
    double request;
    double settled;
  };
  const Case cases[] = {
      {0, 1.0, 1.0},
      {0, 3.0, 2.0943951023931953},
      {2, -5.0, -3.141592653589793},
      {5, 0.3, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "joint " << c.joint << " request " << c.request);
    VelocityRun run(Joints{});
    for (int call = 0; call < 600; ++call) {
      run.apply(only(c.joint, c.request));
      if (call == 0) {
        EXPECT_NEAR(std::fabs(run.velocity[c.joint]), kVelocityIncrement, 1e-9);
      }
      ASSERT_LE(std::fabs(run.velocity[c.joint] - run.previousVelocity[c.joint]),
                kVelocityIncrement * (1 + 1e-9) + 1e-9);
    }
    EXPECT_NEAR(run.velocity[c.joint], c.settled, 1e-9);
    for (std::size_t other = 0; other < 6; ++other) {
      if (other != c.joint) {
        EXPECT_EQ(run.position[other], 0.0);
      }
    }
  }
}

TEST(ApplyVelTest, ReversalBrakesFirstAndTakesTheLatestRequest) {
  VelocityRun run(Joints{});
  for (int call = 0; call < 300; ++call) run.apply(only(0, 1.0));
  ASSERT_NEAR(run.velocity[0], 1.0, 1e-9);

  run.apply(only(0, -1.5));
  for (int call = 0; call < 20; ++call) run.apply(only(0, -1.5));
  EXPECT_GT(run.velocity[0], 0.0);  // still braking
  bool stood = false;
  double lowest = run.velocity[0];
  for (int call = 0; call < 600; ++call) {
    run.apply(only(0, -0.5));  // changed while braking: remembered for the way back
    stood = stood || run.velocity[0] == 0.0;
    lowest = std::min(lowest, run.velocity[0]);
    ASSERT_LE(std::fabs(run.velocity[0] - run.previousVelocity[0]),
              kVelocityIncrement * (1 + 1e-9) + 1e-9);
  }
  EXPECT_TRUE(stood);
  EXPECT_NEAR(run.velocity[0], -0.5, 1e-9);
  EXPECT_GE(lowest, -0.5 - 1e-9);
}

TEST(ApplyVelTest, ZeroRequestBrakesToStandstill) {
  VelocityRun run(Joints{});
  for (int call = 0; call < 400; ++call) run.apply(only(2, 2.0));
  ASSERT_NEAR(run.velocity[2], 2.0, 1e-9);
  const int calls = run.untilStill(Joints{});
  EXPECT_NEAR(calls, 2.0 / kVelocityIncrement, 2);
  const Joints stopped = run.position;
  for (int call = 0; call < 10; ++call) run.apply(Joints{});
  EXPECT_EQ(run.position, stopped);
}

// Whether the step of each joint (its command's change) changed by at most one increment since
// the last call; `lastStep` takes the new steps.
testing::AssertionResult smoothSteps(const VelocityRun& run, Joints& lastStep) {
  for (std::size_t i = 0; i < 6; ++i) {
    const double step = run.position[i] - run.previous[i];
    if (std::fabs(step - lastStep[i]) > kStepIncrement * (1 + 1e-9) + 1e-15) {
      return testing::AssertionFailure()
             << "joint " << i << " step " << lastStep[i] << " then " << step;
    }
    lastStep[i] = step;
  }
  return testing::AssertionSuccess();
}

// Joint 1 meets its upper limit on its own request history while joints 2 and 4 move at
// constant requests: joint 1 stops alone and, while its request presses on, comes to rest at the
// band's edge; the others reach their speeds and keep them; no step changes by more than one
// increment.
struct LimitHistory {
  const char* name;
  double start;                        // joint 1, below its upper limit of 0.5
  std::function<double(int)> request;  // joint 1's, by call
  double settled;                      // joint 1's speed in the end
};

constexpr double kLimitedUpper = 0.5;
constexpr double kLimitedEdge = kLimitedUpper - kMargin;

void expectOnlyJointOneHeld(const LimitHistory& history) {
  const std::array<std::pair<std::size_t, double>, 2> free = {{{2, 0.5}, {4, -0.8}}};
  Joints start{};
  start[1] = history.start;
  VelocityRun run(start, -50.0, 50.0);
  run.av.upperLimit_[1] = kLimitedUpper;
  Joints lastStep{};
  std::array<bool, 2> reached{};
  for (int call = 0; call < 3000; ++call) {
    Joints request{};
    request[1] = history.request(call);
    for (const auto& [joint, speed] : free) request[joint] = speed;
    run.apply(request);
    ASSERT_TRUE(smoothSteps(run, lastStep)) << "call " << call;
    ASSERT_LE(run.position[1], kLimitedEdge) << "call " << call;
    for (std::size_t k = 0; k < free.size(); ++k) {
      const auto& [joint, speed] = free[k];
      if (reached[k]) {
        ASSERT_NEAR(run.velocity[joint], speed, 1e-9) << "joint " << joint << " call " << call;
      }
      reached[k] = reached[k] || std::fabs(run.velocity[joint] - speed) < 1e-9;
    }
  }
  EXPECT_EQ(reached, (std::array<bool, 2>{true, true}));
  EXPECT_NEAR(run.velocity[1], history.settled, 1e-9);
  if (history.settled == 0.0) {
    EXPECT_EQ(run.position[1], kLimitedEdge);
  }
}

TEST(ApplyVelTest, ALimitStopHoldsOnlyItsOwnJoint) {
  const LimitHistory histories[] = {
      {"pressing its limit at 1 rad/s", kLimitedEdge - 1e-4, [](int) { return 1.0; }, 0.0},
      {"pressing its limit with a changing request", kLimitedEdge - 1e-4,
       [](int call) { return call % 2 ? 1.0 : 1.05; }, 0.0},
      {"a constant request after a limit stop", 0.0, [](int) { return 1.0; }, 0.0},
      {"a request raised near the limit", kLimitedEdge - 0.3,
       [](int call) { return call < 500 ? 0.5 : 2.0; }, 0.0},
      {"sent back after a limit stop", 0.0, [](int call) { return call < 1500 ? 1.0 : -0.5; },
       -0.5},
  };
  for (const LimitHistory& history : histories) {
    SCOPED_TRACE(history.name);
    expectOnlyJointOneHeld(history);
  }
}

TEST(ApplyVelTest, SlowApproachIsHeldAtTheBandEdgeWhileTheOthersGoOn) {
  // Below 0.5 °/s the braking distance is zero: the band guard stops joint 0 at the edge, alone,
  // through its hit and its release, while joint 2 moves on as it would alone. Sent back at
  // once, joint 0 turns from the step the hold gave it, within one increment.
  struct Case {
    const char* name;
    double belowEdge;  // joint 0's start
    double creep;      // joint 0, towards its upper limit
    double wobble;     // added to joint 0's request on every other call
    int heldCalls;     // at the edge before it is sent back
    double back;       // joint 0's request then
  };
  const Case cases[] = {
      {"constant request", 3e-5, 0.004, 0.0, 200, -0.2},
      {"slightly changing request", 3e-5, 0.004, 0.0005, 200, -0.2},
      {"just below one increment per call", 3e-5, 0.0086, 0.0, 200, -0.2},
      {"held by its first step, then sent back", 3e-6, 0.004, 0.0, 1, -0.02},
      {"just below one increment per call, sent back once held", 3e-5, 0.0086, 0.0, 1, -0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double upper = 0.5;
    Joints start{};
    start[0] = upper - kMargin - c.belowEdge;
    VelocityRun run(start, -0.5, upper);
    VelocityRun alone(Joints{}, -0.5, upper);  // joint 2 on its own
    Joints lastStep{};
    const auto apply = [&](double joint0, double joint2) {
      run.apply({joint0, 0, joint2, 0, 0, 0});
      alone.apply({0, 0, joint2, 0, 0, 0});
    };
    int call = 0;
    int heldFor = 0;
    for (; call < 3000 && heldFor < c.heldCalls; ++call) {
      apply(c.creep + (call % 2 == 0 ? c.wobble : 0.0), call < 1500 ? 1.0 : 0.5);
      ASSERT_TRUE(smoothSteps(run, lastStep)) << "call " << call;
      ASSERT_LE(run.position[0], run.upperEdge(0));
      if (run.position[0] == run.upperEdge(0)) ++heldFor;
    }
    ASSERT_EQ(heldFor, c.heldCalls) << "joint 0 never reached the band's edge";
    EXPECT_EQ(run.position[2], alone.position[2]);  // joint 2 goes on
    if (c.heldCalls > 1) {
      EXPECT_EQ(run.velocity[0], 0.0);
    }
    // Released: joint 0 comes back into the band on its ramp.
    for (int back = 0; back < 300; ++back, ++call) {
      apply(c.back, 0.5);
      ASSERT_TRUE(smoothSteps(run, lastStep)) << "call " << call;
    }
    EXPECT_LT(run.position[0], run.upperEdge(0));
    EXPECT_LT(run.velocity[0], 0.0);
  }
}

TEST(ApplyVelTest, ChangedRequestsDoNotEndTheLimitStopOfAJointStillHeadingForItsLimit) {
  // Joint 1 runs at 2 rad/s towards its limit; once its stop is under way its request changes,
  // still towards the limit. It stops inside the band, every step within the ramp.
  struct Case {
    const char* name;
    std::function<double(int)> request;  // by call since the stop began
  };
  const Case cases[] = {{"slightly changing", [](int call) { return call % 2 ? 1.99 : 2.0; }},
                        {"lowered, then raised", [](int call) { return call < 30 ? 0.8 : 0.9; }},
                        {"lowered while braking", [](int) { return 0.5; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelocityRun run(Joints{});
    run.av.upperLimit_[1] = 1.0;
    Joints lastStep{};
    int call = 0;
    int braking = -1;
    for (; call < 5000; ++call) {
      const double request = braking < 0 ? 2.0 : c.request(call - braking);
      run.apply({0, request, 1.0, 0, 0, 0});
      ASSERT_TRUE(smoothSteps(run, lastStep)) << "call " << call;
      ASSERT_LE(run.position[1], run.upperEdge(1)) << "call " << call;
      if (braking < 0 && call > 300 && run.velocity[1] < run.previousVelocity[1]) braking = call;
      if (braking >= 0 && run.velocity[1] == 0.0) break;
    }
    ASSERT_LT(call, 5000) << "joint 1 did not stop";
    EXPECT_GT(run.position[1], run.upperEdge(1) - 0.3);
  }
}

TEST(ApplyVelTest, RandomRequestsMoveSmoothly) {
  // Free of the limits, and slow requests that press into the band's edge and turn back there.
  struct Case {
    const char* name;
    double limit;  // the joints' limits are -limit and +limit
    Joints start;
    double fastest;  // requests are drawn from -fastest to +fastest rad/s
    int period;      // calls between new requests
  };
  constexpr double kEdge = 0.5 - kMargin;
  const Case cases[] = {
      {"free", 50.0, {0.1, -0.2, 0.3, 0, 0, 0}, 4.0, 97},
      {"at the band's edge",
       0.5,
       {kEdge - 1e-5, -kEdge + 2e-5, kEdge - 3e-6, -kEdge, kEdge, 0},
       0.012,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> speed(-c.fastest, c.fastest);
    VelocityRun run(c.start, -c.limit, c.limit);
    Joints request{};
    Joints lastStep{};
    for (int call = 0; call < 4000; ++call) {
      if (call % c.period == 0) {
        for (double& r : request) r = speed(rng);
      }
      run.apply(request);
      for (std::size_t i = 0; i < 6; ++i) {
        const double step = run.position[i] - run.previous[i];
        EXPECT_EQ(run.velocity[i], step / kDt);
        ASSERT_LE(std::fabs(step - lastStep[i]), kStepIncrement * (1 + 1e-9) + 1e-15)
            << "joint " << i << " call " << call;
        ASSERT_LE(std::fabs(run.velocity[i]), kMaxVelocity[i] * (1 + 1e-9));
        lastStep[i] = step;
      }
    }
  }
}

TEST(ApplyVelTest, StartOutsideTheBandDoesNotSnapToTheEdge) {
  Joints start{};
  start[0] = 1.0 - kMargin / 2;  // inside the margin of the upper limit
  start[1] = -1.2;               // beyond the lower limit
  VelocityRun run(start, -1.0, 1.0);

  for (int call = 0; call < 5; ++call) run.apply(Joints{});
  EXPECT_EQ(run.position, start);

  // Further out: nothing moves.
  for (int call = 0; call < 200; ++call) run.apply({1.0, -1.0, 0, 0, 0, 0});
  EXPECT_EQ(run.position, start);

  // Back towards the band: each joint moves by its ramp, no jump.
  for (int call = 0; call < 400; ++call) {
    run.apply({-1.0, 1.0, 0, 0, 0, 0});
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_LE(std::fabs(run.position[i] - run.previous[i]), 1.0 * kDt + 1e-12)
          << "joint " << i << " call " << call;
    }
  }
  EXPECT_LT(run.position[0], run.upperEdge(0));
  EXPECT_GT(run.position[1], run.lowerEdge(1));
  EXPECT_NEAR(run.velocity[0], -1.0, 1e-9);
  EXPECT_NEAR(run.velocity[1], 1.0, 1e-9);
}

TEST(ApplyVelTest, NonFiniteRequestBrakesLikeZero) {
  VelocityRun withNaN(Joints{});
  VelocityRun withZero(Joints{});
  for (int call = 0; call < 300; ++call) {
    withNaN.apply(only(3, 1.5));
    withZero.apply(only(3, 1.5));
  }
  const Joints nanRequest = {kNaN, 0, 0, kNaN, std::numeric_limits<double>::infinity(), 0};
  for (int call = 0; call < 300; ++call) {
    withNaN.apply(nanRequest);
    withZero.apply(Joints{});
    ASSERT_EQ(withNaN.position, withZero.position);
  }
  EXPECT_EQ(withNaN.velocity, Joints{});
}

std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const tarvo::Exception& error) {
    return error.what();
  }
  return "";
}

TEST(ApplyVelTest, InitRefusesShortLimitsAndBadCycleTimes) {
  kelmon_test::LanguageScope english(kelmon_test::kEnglish);
  tarvo::ApplyVel<6> av;
  av.lowerLimit_.assign(5, -1.0);
  av.upperLimit_.assign(7, 1.0);
  EXPECT_EQ(errorOf([&] { av.init(Joints{}, kDt); }), "invalidArguments: axis mismatch");
  av.lowerLimit_.assign(7, -1.0);
  for (double dt : {0.0, -0.001, kNaN, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(errorOf([&] { av.init(Joints{}, dt); }), "invalidArguments: parameter exceed limit")
        << dt;
  }
  EXPECT_EQ(errorOf([&] { av.init(only(4, kNaN), kDt); }),
            "invalidArguments: parameter exceed limit");
}

TEST(ApplyVelTest, ApplyBeforeASuccessfulInitIsRefused) {
  kelmon_test::LanguageScope english(kelmon_test::kEnglish);
  tarvo::ApplyVel<6> av;
  Joints position{};
  Joints velocity{};
  EXPECT_THROW(av.apply(Joints{}, position, velocity), tarvo::RealtimeStateException);
  av.lowerLimit_.assign(7, -1.0);
  av.upperLimit_.assign(7, 1.0);
  EXPECT_THROW(av.init(Joints{}, 0.0), tarvo::ArgumentException);
  EXPECT_EQ(errorOf([&] { av.apply(Joints{}, position, velocity); }),
            "realtime: rtState: Not initialized");
  av.init(Joints{}, kDt);
  EXPECT_NO_THROW(av.apply(only(0, 1.0), position, velocity));
}

}  // namespace apply_vel_test
