// The shared part of the position IK solvers: angle conventions, nearest-solution selection,
// limit checks and the defaults of the interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "g3log_capture.h"
#include "scripted_ik_solver.h"

namespace {

using zfk_test::ScriptedIkSolver;

constexpr double kPi = M_PI;
constexpr double kTwoPi = M_PI + M_PI;
// The snapping test compares exactly, so its expected values are multiples of this double.
constexpr double kHalfPi = 1.5707963267948966;

KDL::JntArray Joints(std::initializer_list<double> values) {
  KDL::JntArray q(values.size());
  unsigned i = 0;
  for (const double v : values) q(i++) = v;
  return q;
}

KDL::JntArray Filled(unsigned rows, double value) {
  KDL::JntArray q(rows);
  q.data.setConstant(value);
  return q;
}

// Gives every joint the same range, from -limit to +limit, in radians.
ScriptedIkSolver SolverWithLimits(unsigned joints, double limit) {
  return ScriptedIkSolver(Filled(joints, -limit), Filled(joints, limit), static_cast<int>(joints));
}

// Tests set their solutions through Script, so this is just a pose to pass along.
const GeneralizedFrame kTarget(KDL::Frame::Identity(), 0.0);

// q splits into count * 2π + remainder, with the remainder between -π and π. Both ends keep count
// 0, and the first value past π moves to the next turn. For 20.0, three turns are 18.85, leaving
// 1.15.
TEST(IkSolverAngles, TurnDecomposition) {
  struct Case {
    double q;
    int count;
    double remainder;
  };
  const Case cases[] = {
      {0.0, 0, 0.0},
      {kPi, 0, kPi},
      {-kPi, 0, -kPi},
      {kPi + 1e-9, 1, kPi + 1e-9 - kTwoPi},
      {7.0, 1, 7.0 - kTwoPi},
      {-7.0, -1, -7.0 + kTwoPi},
      {20.0, 3, 20.0 - 3.0 * kTwoPi},
      {-20.0, -3, -20.0 + 3.0 * kTwoPi},
  };
  for (const auto& c : cases) {
    const auto turns = ScriptedIkSolver::DecomposeTurns(c.q);
    EXPECT_EQ(turns.count, c.count) << c.q;
    EXPECT_DOUBLE_EQ(turns.remainder, c.remainder) << c.q;
    EXPECT_LE(std::fabs(turns.remainder), kPi + 1e-15) << c.q;
  }
  // Infinity has no turn count, so it comes back as its own remainder with count 0.
  const auto infinite = ScriptedIkSolver::DecomposeTurns(INFINITY);
  EXPECT_EQ(infinite.count, 0);
  EXPECT_EQ(infinite.remainder, INFINITY);
}

// A value within about 1e-8 of k * π/2, for k from -4 to 4, becomes exactly that multiple. The
// rows at 0.9e-8 and 1.1e-8 lie on either side of the tolerance.
TEST(IkSolverAngles, QuarterTurnSnap) {
  struct Case {
    double v;
    double snapped;
  };
  const Case cases[] = {
      {kHalfPi + 0.9e-8, kHalfPi},
      {kHalfPi - 0.9e-8, kHalfPi},
      {kHalfPi + 1.1e-8, kHalfPi + 1.1e-8},
      {-3.0 * kHalfPi + 5e-9, -3.0 * kHalfPi},
      {4.0 * kHalfPi - 5e-9, 4.0 * kHalfPi},
      {-4.0 * kHalfPi + 5e-9, -4.0 * kHalfPi},
      {5e-9, 0.0},
      {5.0 * kHalfPi + 5e-9, 5.0 * kHalfPi + 5e-9},  // beyond k = 4
      {0.3, 0.3},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptedIkSolver::SnapToQuarterTurn(c.v), c.snapped) << c.v;
}

TEST(IkSolverAngles, TurnAdjustmentFollowsTheSelectedField) {
  // The offset-wrist arrangement: selector 4 moves joint 5.
  const ScriptedIkSolver::TurnSelectorMap joints = {{1, 0}, {4, 4}, {6, 5}};
  // With cf1 = 2 a value at or below zero moves up a turn (-1.0 becomes about 5.28) while 0.5
  // stays. With cf4 = -3 a value above zero moves down (1.0 becomes about -5.28) while -0.5 stays.
  // cf6 = 0 moves nothing, and cf2 has no effect because the map has no entry for selector 2.
  ConfData conf;
  conf.cf1 = 2;
  conf.cf4 = -3;
  conf.cf6 = 0;
  conf.cf2 = 3;
  struct Case {
    int selector;
    double value;
    double adjusted;
  };
  const Case cases[] = {
      {1, -1.0, -1.0 + kTwoPi}, {1, -kPi, kPi}, {1, 0.0, kTwoPi}, {1, 0.5, 0.5},
      {4, 1.0, 1.0 - kTwoPi},   {4, kPi, -kPi}, {4, -0.5, -0.5},  {6, -1.0, -1.0},
      {2, -1.0, -1.0},  // not in the map
  };
  for (const auto& c : cases) {
    // `at` throws for a missing key, so the selector outside the map uses entry 1, just a place to
    // put a value that must stay.
    const std::size_t entry = joints.count(c.selector) ? joints.at(c.selector) : 1;
    IkSolution s{};
    s[entry] = c.value;
    IkSolution expected = s;
    expected[entry] = c.adjusted;
    ScriptedIkSolver::AdjustTurn(conf, c.selector, joints, s);
    // Compares the whole solution, so moving the wrong joint fails as well.
    EXPECT_EQ(s, expected) << "selector " << c.selector << " value " << c.value;
  }
  // The same -1.0 that cf1 = 2 moves must stay put for these values.
  for (const int32_t cf : {-1, 0, 4, -5}) {
    conf.cf1 = cf;
    IkSolution s{-1.0, 1.0};
    ScriptedIkSolver::AdjustTurn(conf, 1, joints, s);
    EXPECT_EQ(s[0], -1.0) << cf;
  }
}

// Keeps the candidates whose selected field is nearest to the wanted one. Against 1, the cf4
// values 3, -1, 2, 0, -2 are 2, 2, 1, 1 and 3 away, so candidates 2 and 3 remain. Only the
// candidates passed in compete: among 4, 1 and 0 the smallest distance is 2.
TEST(IkSolverAngles, ClosestTurnFilter) {
  std::vector<ConfData> confs(5);
  const int32_t cf4[] = {3, -1, 2, 0, -2};
  for (std::size_t i = 0; i < confs.size(); ++i) confs[i].cf4 = cf4[i];
  ConfData wanted;
  wanted.cf4 = 1;
  struct Case {
    std::vector<std::size_t> candidates;
    int selector;
    std::vector<std::size_t> closest;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4}, 4, {2, 3}},  // |1-2| = |1-0| = 1
      {{4, 1, 0}, 4, {1, 0}},        // in candidate order
      {{4}, 4, {4}},
      {{0, 1, 9}, 4, {0, 1}},     // no record for 9
      {{0, 1, 2}, 1, {0, 1, 2}},  // all cf1 equal
      {{0, 1}, 7, {0, 1}},
      {{}, 4, {}},
  };
  for (const auto& c : cases) {
    // The filter appends rather than replaces, and returns the size of the whole vector: with no
    // candidates it returns 1, for the 99. Callers that want a count of matches must pass an empty
    // vector.
    std::vector<std::size_t> closest = {99};
    const int size =
        ScriptedIkSolver::FilterClosestTurn(c.candidates, confs, wanted, c.selector, closest);
    std::vector<std::size_t> expected = {99};
    expected.insert(expected.end(), c.closest.begin(), c.closest.end());
    EXPECT_EQ(closest, expected);
    EXPECT_EQ(size, static_cast<int>(expected.size()));
  }
}

// Numbers print with up to six significant digits and no trailing zeros, and an empty array prints
// a fixed text meaning "empty object".
TEST(IkSolverAngles, PrintFormat) {
  EXPECT_EQ(ScriptedIkSolver::FormatJoints(Joints({0.5, -1.25, 3.0})), "[0.5, -1.25, 3]");
  EXPECT_EQ(ScriptedIkSolver::FormatJoints(Joints({1.0 / 3.0})), "[0.333333]");
  EXPECT_EQ(ScriptedIkSolver::FormatJoints(KDL::JntArray()), "空的对象");
}

TEST(SolveNearestAngle, MovesByFullTurnsIntoTheLimitsThenTowardTheReference) {
  struct Case {
    double limit;
    double ref;
    double q;
    bool ok;
    double result;
  };
  // In the first row -3.0 is 6 away from the reference 3.0; a turn up gives 3.28, only 0.28 away
  // and inside ±2π. In the second row 3.28 exceeds π, so -3.0 stays. In the third, 5.0 lies
  // outside ±2 and moves down to -1.28.
  const Case cases[] = {
      {kTwoPi, 3.0, -3.0, true, -3.0 + kTwoPi},
      {kPi, 3.0, -3.0, true, -3.0},  // the turn toward the reference leaves the limits
      {2.0, 0.0, 5.0, true, 5.0 - kTwoPi},
      {2.0, 0.0, -5.0, true, -5.0 + kTwoPi},
      {2.0, 0.0, 3.0, false, 3.0},                  // neither way fits
      {2.0, 0.0, 2.0 + 1e-10, false, 2.0 + 1e-10},  // strict at the limit
      {2.0, 0.0, NAN, false, NAN},
  };
  for (const auto& c : cases) {
    auto solver = SolverWithLimits(1, c.limit);
    KDL::JntArray q = Joints({c.q});
    EXPECT_EQ(solver.SolveNearestAngle(Joints({c.ref}), q), c.ok) << c.q;
    // NaN equals nothing, itself included, so it needs its own check.
    if (std::isnan(c.result)) {
      EXPECT_TRUE(std::isnan(q(0)));
    } else {
      EXPECT_DOUBLE_EQ(q(0), c.result) << c.q;
    }
  }
}

// The joints are changed in place one after another: 5.0 has already become -1.28 when 3.0 turns
// out to fit neither way. After false, q can hold a mix of moved and unmoved angles.
TEST(SolveNearestAngle, EarlierJointsKeepTheirMoveWhenALaterOneFails) {
  auto solver = SolverWithLimits(3, 2.0);
  KDL::JntArray q = Joints({5.0, 3.0, 0.0});
  EXPECT_FALSE(solver.SolveNearestAngle(Filled(3, 0.0), q));
  EXPECT_DOUBLE_EQ(q(0), 5.0 - kTwoPi);
  EXPECT_EQ(q(1), 3.0);
}

TEST(SolveNearestAngle, RefusesMismatchedAndOversizeVectors) {
  auto solver = SolverWithLimits(6, kPi);
  g3log_test::G3logCapture capture;
  KDL::JntArray seven = Filled(7, 0.1);
  EXPECT_FALSE(solver.SolveNearestAngle(Filled(6, 0.0), seven));
  EXPECT_EQ(seven, Filled(7, 0.1));
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, "轴数错误，q_init=6 q_out=7");
  EXPECT_THAT(capture.Lines()[0].function, testing::HasSubstr("SolveNearestAngle"));

  // Both vectors now agree with each other but exceed the solver's six joints, so comparing them
  // only with one another is not enough.
  EXPECT_FALSE(solver.SolveNearestAngle(Filled(7, 0.0), seven));
  EXPECT_EQ(seven, Filled(7, 0.1));
  EXPECT_FALSE(solver.CheckAngleIsInLimit(Filled(7, 0.0)));
  // Refusing a size names no axis, so the error text stays empty.
  EXPECT_EQ(solver.GetErrorText(), "");
}

TEST(CheckAngleIsInLimit, ClosedLimitsAndTheFirstFailingJoint) {
  auto solver = SolverWithLimits(3, 2.0);
  EXPECT_EQ(solver.GetErrorText(), "");
  // 1e-10 beyond the limit passes here, while SolveNearestAngle rejects the same excess.
  EXPECT_TRUE(solver.CheckAngleIsInLimit(Joints({2.0 + 1e-10, -2.0 - 1e-10, 0.0})));

  g3log_test::G3logCapture capture;
  // Joints 1 and 2 are both out of range, and just the first is reported. The error text counts
  // axes from 1, the log line from 0.
  EXPECT_FALSE(solver.CheckAngleIsInLimit(Joints({0.0, 2.5, -3.0})));
  EXPECT_EQ(solver.GetErrorText(), "第2轴超出运动范围, ");
  ASSERT_EQ(capture.Lines().size(), 1u);
  // Limits are held in radians but logged in degrees: 2.0 prints as 114.592. Building the expected
  // line with a stream gives the same rounding.
  const double deg = 57.29577951308232;
  std::ostringstream expected;
  expected << "i=1 min_joint(i)=" << -2.0 * deg << " max_joint(i)=" << 2.0 * deg
           << " OutJointPose(i)=" << 2.5 * deg;
  EXPECT_EQ(capture.Lines()[0].text, expected.str());
  EXPECT_THAT(capture.Lines()[0].function, testing::HasSubstr("CheckAngleIsInLimit"));

  // Passing leaves the last failure's text; a value that is not a number fails.
  EXPECT_TRUE(solver.CheckAngleIsInLimit(Filled(3, 0.0)));
  EXPECT_EQ(solver.GetErrorText(), "第2轴超出运动范围, ");
  EXPECT_FALSE(solver.CheckAngleIsInLimit(Joints({NAN, 0.0, 0.0})));
  EXPECT_EQ(solver.GetErrorText(), "第1轴超出运动范围, ");
}

TEST(CartToJntNearest, PicksTheNearestSolutionAsFound) {
  auto solver = SolverWithLimits(2, kTwoPi);
  // Solution 1 is nearest once moved a turn (-3 + 2π ≈ 3.28 from 3.0) but comes back unmoved.
  solver.Script({{1.0, 1.0}, {-3.0, 0.2}, {2.5, 0.2}});
  KDL::JntArray q_out = Filled(2, 9.0);
  // Moved a turn, solution 1 differs from the start by 0.28 and 0.2, against 0.5 and 0.2 for
  // solution 2. The move serves the ranking alone, so a caller can receive an angle a turn away
  // from its start.
  EXPECT_EQ(solver.CartToJntNearest(Joints({3.0, 0.0}), kTarget, q_out), 0);
  EXPECT_EQ(q_out, Joints({-3.0, 0.2}));
}

TEST(CartToJntNearest, TieGoesToTheEarlierSolution) {
  auto solver = SolverWithLimits(2, kPi);
  // Each solution has one joint 0.5 away from the start, so only the order can decide.
  solver.Script({{0.5, 0.0}, {-0.5, 0.0}, {0.0, 0.5}});
  KDL::JntArray q_out(2);
  EXPECT_EQ(solver.CartToJntNearest(Filled(2, 0.0), kTarget, q_out), 0);
  EXPECT_EQ(q_out, Joints({0.5, 0.0}));
}

TEST(CartToJntNearest, Failures) {
  auto solver = SolverWithLimits(2, 1.0);
  g3log_test::G3logCapture capture;
  KDL::JntArray q_out = Filled(2, 9.0);

  // Nothing is scripted yet: no solutions at all gives -1, while solutions that all miss the
  // limits give -2 further down.
  EXPECT_EQ(solver.CartToJntNearest(Filled(2, 0.0), kTarget, q_out), -1);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, "逆解无解");

  // Neither 3.0 nor 3.0 - 2π (-3.28) lies within ±1, and the same holds for -3.0.
  solver.Script({{3.0, 0.0}, {0.0, -3.0}});
  EXPECT_EQ(solver.CartToJntNearest(Filled(2, 0.0), kTarget, q_out), -2);
  ASSERT_EQ(capture.Lines().size(), 2u);
  EXPECT_EQ(capture.Lines()[1].text, "未获取到最近解 index_min=100 Solutions.size=2");
  EXPECT_EQ(q_out, Filled(2, 9.0));

  // A usable solution exists, but the output has one row for two joints. The code is the same -1
  // as for no solution.
  KDL::JntArray short_out(1);
  solver.Script({{0.0, 0.0}});
  EXPECT_EQ(solver.CartToJntNearest(Filled(2, 0.0), kTarget, short_out), -1);
}

// The failure log shows index_min=100 when nothing was chosen. With 120 solutions that is a valid
// index, so comparing it with the list size would take it for a choice.
TEST(CartToJntNearest, MoreThanAHundredRejectedSolutionsStillFail) {
  auto solver = SolverWithLimits(1, 1.0);
  solver.Script(IkSolutions(120, IkSolution{3.0}));
  KDL::JntArray q_out = Filled(1, 9.0);
  EXPECT_EQ(solver.CartToJntNearest(Filled(1, 0.0), kTarget, q_out), -2);
  EXPECT_EQ(q_out(0), 9.0);
}

// What a solver gets when it overrides nothing. The -100 calls leave q_out alone, and JntToConf
// returns 0 without writing, so 0 does not prove that a configuration was filled in.
TEST(IkSolverBase, Defaults) {
  auto solver = SolverWithLimits(6, kPi);
  KDL::JntArray q_out = Filled(6, 9.0);
  const KDL::JntArray q = Filled(6, 0.0);
  ConfData conf;
  conf.cf1 = 5;
  double psi = 7.0;
  double range[2] = {1.0, 2.0};
  EXPECT_EQ(solver.CartToJnt(q, kTarget, q_out), -1);
  EXPECT_EQ(solver.CartToJntWithConf(kTarget, conf, q_out), -100);
  EXPECT_EQ(solver.NearestSolution(q, kTarget, q_out), -100);
  EXPECT_EQ(q_out, Filled(6, 9.0));
  EXPECT_EQ(solver.JntToConf(q, kTarget, conf), 0);
  EXPECT_EQ(conf.cf1, 5);
  EXPECT_FALSE(solver.JntToArmAngle(q, psi));
  EXPECT_EQ(psi, 7.0);
  solver.GetArmAngleRange(q, range);
  EXPECT_EQ(range[0], 1.0);
  // 3.0 lies inside ±π but outside ±0.1, so the check that follows tells which limits are in
  // force.
  EXPECT_TRUE(solver.SetJntLimits(Filled(6, -0.1), Filled(6, 0.1)));
  EXPECT_TRUE(solver.CheckAngleIsInLimit(Filled(6, 3.0)));  // limits unchanged
  EXPECT_TRUE(solver.SetSolverPara(5, 1e-3, 1e-3));

  solver.ReportLimit(2);  // the default callback does nothing
  std::vector<uint32_t> reported;
  solver.SetLimitCallback([&](uint32_t index) { reported.push_back(index); });
  // Setting a callback replaces the one before: index 3 is recorded once, as 103, and not also as
  // 3.
  solver.SetLimitCallback([&](uint32_t index) { reported.push_back(index + 100); });
  solver.ReportLimit(3);
  EXPECT_EQ(reported, std::vector<uint32_t>{103});
}

}  // namespace
