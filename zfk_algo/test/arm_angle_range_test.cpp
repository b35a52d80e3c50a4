// The admissible arm-angle range: the interval algebra, the per-joint intervals against a
// sampled joint curve, and the whole range against a brute-force scan of the arm angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "arm_angle_rig.h"

namespace {

using Model::ChainIkSolverPos_7dof;
using zfk_test::ArmAngleRig;
using zfk_test::Joints;
using Peer = zfk_test::ArmAngleSolverPeer;
using Intervals = ChainIkSolverPos_7dof::ArmAngleIntervalList;

constexpr double kPi = M_PI;
constexpr double kHalfPi = M_PI / 2;
constexpr double kDeg = M_PI / 180.0;

// Compares interval by interval, so the order of the list matters as well as its content.
void ExpectIntervals(const Intervals& actual, const Intervals& expected, const std::string& what) {
  // This assertion leaves only this helper, not the calling test. It has to come first, since the
  // loop would otherwise read past the end of a shorter list.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i].low, expected[i].low, 1e-12) << what << " interval " << i;
    EXPECT_NEAR(actual[i].high, expected[i].high, 1e-12) << what << " interval " << i;
  }
}

// Both ends belong to an interval, so a ψ exactly on a bound is contained.
bool Contains(const Intervals& list, double psi) {
  return std::any_of(list.begin(), list.end(),
                     [psi](const auto& i) { return i.low <= psi && psi <= i.high; });
}

// The joint follows cos θ = a·sin ψ + b·cos ψ + c, and its limits become bounds on that cosine.
// For limits π/3 to 2π/3 with a = 0, b = 1, c = 0, cos ψ must lie in [-0.5, 0.5], which gives two
// mirrored intervals. In "never inside" the cosine reaches 0.6 at most, but θ ≤ 0.5 needs at least
// 0.87.
TEST(ArmAngleIntervals, CosineJoint) {
  const struct {
    const char* name;
    double a, b, c, lower, upper;
    int result;
    Intervals expected;
  } cases[] = {
      {"cos ψ ≥ 0", 0, 1, 0, 0, kHalfPi, 0, {{-kHalfPi, kHalfPi}}},
      {"cos ψ ≤ 0", 0, 1, 0, kHalfPi, kPi, 0, {{-kPi, -kHalfPi}, {kHalfPi, kPi}}},
      {"negative branch", 0, 1, 0, -kHalfPi, 0, 0, {{-kHalfPi, kHalfPi}}},
      {"both bounds",
       0,
       1,
       0,
       kPi / 3,
       2 * kPi / 3,
       0,
       {{-2 * kPi / 3, -kPi / 3}, {kPi / 3, 2 * kPi / 3}}},
      {"shifted", 1, 0, 0, 0, kHalfPi, 0, {{0, kPi}}},
      {"always inside", 0, 0.1, 0.5, 0, kHalfPi, 0, {{-kPi, kPi}}},
      {"never inside", 0, 0.1, 0.5, 0, 0.5, -1, {}},
      {"bound beyond π restricts nothing",
       0,
       1,
       0,
       kHalfPi,
       4.0,
       0,
       {{-kPi, -kHalfPi}, {kHalfPi, kPi}}},
  };
  for (const auto& c : cases) {
    // The list starts with a dummy interval to show that earlier content is replaced, and that it
    // is emptied when the result is -1.
    Intervals out = {{9, 9}};
    EXPECT_EQ(Peer::CosJointIntervals(out, c.a, c.b, c.c, c.lower, c.upper), c.result) << c.name;
    ExpectIntervals(out, c.expected, c.name);
  }
}

// Finds the arm angles at which a tangent-type joint takes a given value. The coefficients of the
// listed cases make the joint atan2(sin ψ, cos ψ), so the arm angle found must equal θ itself,
// brought into [-π, π].
TEST(ArmAngleIntervals, TangentJointAngle) {
  const struct {
    double theta;
    std::vector<double> expected;
  } cases[] = {
      {1.0, {1.0}},  // 1 - π also solves the equation but lies in the other quadrant
      {-2.5, {-2.5}},
      {4.0, {4.0 - 2 * kPi}},  // brought into [-π, π] first
  };
  for (const auto& c : cases) {
    std::vector<double> out;
    EXPECT_EQ(Peer::SolveTanJointAngle(out, 1, 0, 0, 0, 1, 0, c.theta), 0) << c.theta;
    ASSERT_EQ(out.size(), c.expected.size()) << c.theta;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-12);
  }
  // A joint that stays within ±30°: atan2(sin ψ, cos ψ + 2).
  std::vector<double> out;
  // 1.0 rad is about 57°, more than this joint can reach, so there is no solution and the list
  // stays empty.
  EXPECT_EQ(Peer::SolveTanJointAngle(out, 1, 0, 0, 0, 1, 2, 1.0), -1);
  EXPECT_TRUE(out.empty());
  // 0.3 rad lies within the reach, and the joint passes it once on the way up and once on the way
  // down. Both solutions are checked by putting them back into the joint equation.
  EXPECT_EQ(Peer::SolveTanJointAngle(out, 1, 0, 0, 0, 1, 2, 0.3), 0);
  ASSERT_EQ(out.size(), 2u);
  for (const double psi : out)
    EXPECT_NEAR(std::atan2(std::sin(psi), std::cos(psi) + 2), 0.3, 1e-12);
}

// The lookup first wraps ψ, then accepts a value slightly outside an interval and moves it onto
// the bound. When nothing matches, ψ = 0.6 and ψ = 0 come back unchanged.
TEST(ArmAngleIntervals, FindInterval) {
  const Intervals list = {{-2.0, -1.0}, {0.1, 0.5}};
  const struct {
    double psi;
    bool found;
    int index;
    double psi_after;
  } cases[] = {
      {0.50001, true, 1, 0.5},                                   // within 2e-5, clamped
      {0.3, true, 1, 0.3},       {0.3 + 2 * kPi, true, 1, 0.3},  // wrapped first
      {-2.00001, true, 0, -2.0}, {0.6, false, -1, 0.6},         {0.0, false, -1, 0.0},
  };
  for (const auto& c : cases) {
    double psi = c.psi;
    // Starts at a value no case expects, so the -1 for "not found" must really be written.
    int index = 7;
    EXPECT_EQ(Peer::FindInterval(list, psi, index), c.found) << c.psi;
    EXPECT_EQ(index, c.index) << c.psi;
    EXPECT_NEAR(psi, c.psi_after, 1e-12) << c.psi;
  }
}

// The two operations treat a shared end point differently: [0, 1] and [1, 2] have no common part,
// since a single point is not an interval, but their union is the single interval [0, 2].
TEST(ArmAngleIntervals, IntersectionAndUnion) {
  Intervals out = {{9, 9}};
  EXPECT_EQ(Peer::IntersectIntervalLists({{0, 1}}, {{1, 2}}, out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Peer::IntersectIntervalLists({{-3, -1}, {0, 2}}, {{-2, 0.5}, {1, 3}}, out), 0);
  ExpectIntervals(out, {{-2, -1}, {0, 0.5}, {1, 2}}, "intersection");

  // The union adds to whatever the output already holds, so the intersection result has to be
  // removed first.
  out.clear();
  Peer::UniteIntervalLists({{0, 1}}, {{1, 2}}, out);
  ExpectIntervals(out, {{0, 2}}, "touching");
  Intervals appended = {{-3, -2.5}};
  // The inputs are deliberately out of order. [-1, 0] and [-0.5, 0.2] overlap and merge into [-1,
  // 0.2], the result comes out sorted, and the interval already in the list stays in front.
  Peer::UniteIntervalLists({{1.5, 3}, {-1, 0}}, {{-0.5, 0.2}, {0.5, 1}}, appended);
  ExpectIntervals(appended, {{-3, -2.5}, {-1, 0.2}, {0.5, 1}, {1.5, 3}}, "appended");
}

TEST(ArmAngleIntervals, SplitAtTheSingularArmAngle) {
  // a_t = 1, b_t = 0, c_t = -1: undefined at 2·atan2(1, 1) = π/2.
  const struct {
    Intervals in;
    int result;
    Intervals expected;
  } cases[] = {
      {{{0, 2}}, 0, {{0, kHalfPi}, {kHalfPi, 2}}},
      {{{-1, 1}}, 0, {{-1, 1}}},
      {{{1, kHalfPi}, {2, 3}}, 0, {{1, kHalfPi}, {2, 3}}},
      {{}, -1, {}},
  };
  // [0, 2] contains π/2 and is cut there. [1, π/2] only ends there and stays whole, without an
  // extra piece of zero length. An empty list gives -1.
  for (const auto& c : cases) {
    Intervals io = c.in;
    EXPECT_EQ(Peer::SplitAtArmAngle(io, 1, 0, -1), c.result);
    ExpectIntervals(io, c.expected, "split");
  }
}

// A tangent-type joint atan2(N, D) whose curve (D, N)(ψ) is the ellipse
// centre + axis_s·sin ψ + axis_c·cos ψ: it winds round the origin (monotonic joint), passes
// it (two turning points, with or without reaching ±π), or runs through it (singular).
struct TanCurve {
  const char* shape;
  // The fields list the denominator part before the numerator part, and the centre first.
  // TanJointIntervals takes the numerator first and the constant last, so the two orders must not
  // be mixed up when adding curves.
  double cd, cn;  // centre
  double ad, an;  // sine axis
  double bd, bn;  // cosine axis

  double Angle(double psi) const {
    return std::atan2(an * std::sin(psi) + bn * std::cos(psi) + cn,
                      ad * std::sin(psi) + bd * std::cos(psi) + cd);
  }
};

// The ellipse through the origin at ψ0.
TanCurve Singular(const char* shape, double psi0, double ad, double an, double bd, double bn) {
  // The centre is the negative of what the two axes add up to at ψ0, so numerator and denominator
  // are both 0 there and the joint angle is undefined.
  return {shape,
          -(ad * std::sin(psi0) + bd * std::cos(psi0)),
          -(an * std::sin(psi0) + bn * std::cos(psi0)),
          ad,
          an,
          bd,
          bn};
}

// Every curve is combined with every pair of bounds, and the intervals found are compared with the
// joint angle evaluated directly on a grid. The bounds include narrow bands on both sides of ±π,
// where atan2 jumps, and ±4, which restricts nothing.
TEST(ArmAngleIntervals, TangentJointAgainstTheSampledCurve) {
  const TanCurve curves[] = {
      {"monotonic, increasing", 0.1, 0.2, 0, 1, 1, 0},
      {"monotonic, decreasing", 0.3, -0.2, 0, -1.2, 0.9, 0.4},
      {"turning", 2.0, 0.5, 0.3, 1.0, 1.0, -0.2},
      {"turning, reaching ±π", -2.0, 0.3, 0, 1, 1, 0},
      {"turning, reaching ±π, tilted", -1.5, -0.8, 0.7, 0.4, -0.2, 0.9},
      Singular("singular, increasing, through ±π", 0.7, 0, 1, 1, 0),
      Singular("singular, decreasing, through ±π", 0.7, 0, -1, 1, 0),
      Singular("singular, decreasing", -2.0, 0.4, -1.1, 0.8, 0.3),
      Singular("singular at ψ = π", kPi, 0.5, 0.9, -1.0, 0.2),
  };
  const struct {
    double lower, upper;
  } bounds[] = {
      {-170 * kDeg, 170 * kDeg},
      {-0.5, 0.6},
      {0.2, 2.5},
      {-2.8, -1.0},
      {-kPi, 0.4},
      {1.0, kPi},
      {2.9, 3.1},
      {-3.1, -2.9},
      {-0.05, 0.05},
      {-4.0, 4.0},
  };
  constexpr int kGrid = 4000;
  for (const TanCurve& curve : curves) {
    for (const auto& b : bounds) {
      const std::string what = std::string(curve.shape) + " within [" + std::to_string(b.lower) +
                               ", " + std::to_string(b.upper) + "]";
      Intervals out;
      const int result = Peer::TanJointIntervals(out, curve.an, curve.bn, curve.cn, curve.ad,
                                                 curve.bd, curve.cd, b.lower, b.upper);
      // Counts the judged grid points within the bounds. With none, the expected result is -1, so
      // new bounds must admit more than a gap between grid points, about 0.0016 rad.
      int admissible = 0;
      for (int i = 0; i <= kGrid; ++i) {
        const double psi = -kPi + 2 * kPi * i / kGrid;
        const double theta = curve.Angle(psi);
        // Points next to a crossing of a bound or of ±π are not judged.
        if (std::fabs(theta - b.lower) < 1e-6 || std::fabs(theta - b.upper) < 1e-6 ||
            std::fabs(theta) > kPi - 1e-6 || std::fabs(std::fabs(psi) - kPi) < 1e-9) {
          continue;
        }
        const bool inside = b.lower <= theta && theta <= b.upper;
        admissible += inside;
        // Stops at the first wrong point, as one wrong interval would otherwise report a failure
        // for a long run of grid points.
        ASSERT_EQ(Contains(out, psi), inside) << what << " at ψ = " << psi << ", θ = " << theta;
      }
      EXPECT_EQ(result, admissible > 0 ? 0 : -1) << what;
    }
  }
}

// Limits with a name, for the whole-range scan.
struct LimitSet {
  const char* name;
  zfk_test::SevenAxisTable table;
};

zfk_test::SevenAxisTable WithLimits(double outer, double inner) {
  zfk_test::SevenAxisTable table = zfk_test::StandardSevenAxisTable();
  for (unsigned j = 0; j < 7; ++j) {
    // Indices count from 0, so even ones are joints 1, 3, 5 and 7, which get the outer limit, and
    // odd ones are joints 2, 4 and 6.
    const double limit = j % 2 == 0 ? outer : inner;
    table.q_min(j) = -limit;
    table.q_max(j) = limit;
  }
  return table;
}

// What kind of curve each tangent-type joint of a position has, from its coefficients.
struct CurveKinds {
  // The flags are only ever set, never cleared, so one object can collect the kinds seen over many
  // positions.
  bool monotonic = false;
  bool turning = false;
  bool turning_through_pi = false;
};

void Classify(const ChainIkSolverPos_7dof::ArmAngleCoeffs& k, CurveKinds& kinds) {
  // Each tangent-type joint takes six consecutive coefficients: sine, cosine and constant factor
  // of the numerator, then the same three of the denominator.
  for (const int first : {6, 12, 18, 24}) {
    const double an = k[first], bn = k[first + 1], cn = k[first + 2];
    const double ad = k[first + 3], bd = k[first + 4], cd = k[first + 5];
    // The slope of atan2(N, D) over ψ has the sign of at·sin ψ + bt·cos ψ + ct.
    const double at = bd * cn - bn * cd, bt = cd * an - cn * ad, ct = bd * an - bn * ad;
    // If dt is negative, ct outweighs the sine and cosine terms, the slope never reaches 0 and the
    // joint is monotonic. Otherwise the curve turns, and the call below tells whether it also
    // reaches π; only its result is used, not the angles.
    const double dt = at * at + bt * bt - ct * ct;
    std::vector<double> at_pi;
    if (dt < 0) {
      kinds.monotonic = true;
    } else if (Peer::SolveTanJointAngle(at_pi, an, bn, cn, ad, bd, cd, kPi) == 0) {
      kinds.turning_through_pi = true;
    } else {
      kinds.turning = true;
    }
  }
}

// For each sampled position the scan walks outwards from its own arm angle until a joint leaves
// its limits, and GetArmAngleRange must report the same two ends. The three limit sets make
// different joints the ones that cut the range.
TEST(ArmAngleRange, MatchesABruteForceScanOfTheArmAngle) {
  const LimitSet limit_sets[] = {
      {"standard", zfk_test::StandardSevenAxisTable()},
      {"tight outer joints", WithLimits(100 * kDeg, 120 * kDeg)},
      {"tight inner joints", WithLimits(170 * kDeg, 70 * kDeg)},
  };
  constexpr int kGrid = 20000;
  const double step = 2 * kPi / kGrid;
  CurveKinds seen;
  for (const LimitSet& set : limit_sets) {
    ArmAngleRig rig(set.table);
    std::mt19937 rng(29);
    for (int sample = 0; sample < 60; ++sample) {
      const KDL::JntArray q = zfk_test::SampleSevenAxisJoints(rng, set.table, 0.05);
      ArmAngleRig::Curve curve;
      ASSERT_TRUE(rig.CurveOf(q, curve));
      const double psi = curve.psi;
      Classify(curve.k, seen);

      // The run of admissible grid points around q's own arm angle, cut at ±π.
      KDL::JntArray joints(7);
      // Tests grid point i, at ψ = -π + step·i, on the branch of the sampled position. The joints
      // buffer is shared by all calls and overwritten each time.
      const auto admissible = [&](int i) {
        rig.solver.CoeffsToJnt(curve.conf, -kPi + step * i, curve.k, joints);
        for (unsigned j = 0; j < 7; ++j) {
          if (joints(j) < set.table.q_min(j) || joints(j) > set.table.q_max(j)) return false;
        }
        return true;
      };
      // The grid point nearest to ψ: for ψ = 1.0, (1 + π) / step is about 13183.1, which gives
      // 13183.
      const int centre = static_cast<int>(std::lround((psi + kPi) / step));
      ASSERT_TRUE(admissible(centre)) << set.name << " sample " << sample;
      int first = centre;
      while (first > 0 && admissible(first - 1)) --first;
      int last = centre;
      while (last < kGrid && admissible(last + 1)) ++last;

      // GetArmAngleRange returns nothing and leaves the output alone on failure, so a NaN that
      // remains is the only sign that it failed.
      double range[2] = {NAN, NAN};
      rig.solver.GetArmAngleRange(q, range);
      const std::string what = std::string(set.name) + " sample " + std::to_string(sample);
      ASSERT_FALSE(std::isnan(range[0])) << what;
      // The true bound lies somewhere between the last admissible grid point and the next one, so
      // the scan can be off by up to one step; 2e-5 is added on top.
      EXPECT_NEAR(range[0], -kPi + step * first, step + 2e-5) << what;
      EXPECT_NEAR(range[1], -kPi + step * last, step + 2e-5) << what;
      EXPECT_LE(range[0], psi) << what;
      EXPECT_GE(range[1], psi) << what;
    }
  }
  // Guards the test itself: if changed limits or samples no longer produced one of these curve
  // kinds, the scan would still pass without having covered it.
  EXPECT_TRUE(seen.monotonic);
  EXPECT_TRUE(seen.turning);
  EXPECT_TRUE(seen.turning_through_pi);
}

// The cases fail for different reasons: vector size, joint 4 limit, stretched elbow, and an arm
// angle that is in no admissible interval. The last one differs from the valid position used at
// the end only in joint 6, 2.5 instead of 0.9.
TEST(ArmAngleRange, FailuresLeaveTheOutputUntouched) {
  const auto standard = zfk_test::StandardSevenAxisTable();
  const struct {
    const char* name;
    zfk_test::SevenAxisTable table;
    KDL::JntArray q;
  } cases[] = {
      {"six rows", standard, KDL::JntArray(6)},
      {"elbow beyond joint 4", zfk_test::WithJoint4Limit(standard, 1.0),
       Joints({0.3, 0.6, -0.4, 1.5, 0.5, 0.9, 0.2})},
      {"stretched elbow", standard, Joints({0.3, 0.6, -0.4, 0.0, 0.5, 0.9, 0.2})},
      {"outside a joint's intervals", standard, Joints({0.3, 0.6, -0.4, 1.1, 0.5, 2.5, 0.2})},
  };
  for (const auto& c : cases) {
    ArmAngleRig rig(c.table);
    double range[2] = {42.0, 43.0};
    rig.solver.GetArmAngleRange(c.q, range);
    EXPECT_EQ(range[0], 42.0) << c.name;
    EXPECT_EQ(range[1], 43.0) << c.name;
  }
  ArmAngleRig rig(standard);
  // A null output with an otherwise valid position. There is nothing to compare; the call only has
  // to return.
  rig.solver.GetArmAngleRange(Joints({0.3, 0.6, -0.4, 1.1, 0.5, 0.9, 0.2}), nullptr);
}

TEST(ArmAngleRange, AllIntervalsCommonPart) {
  ArmAngleRig rig(zfk_test::StandardSevenAxisTable());
  const KDL::JntArray q = Joints({0.3, 0.6, -0.4, 1.1, 0.5, 0.9, 0.2});
  ArmAngleRig::Curve curve;
  ASSERT_TRUE(rig.CurveOf(q, curve));
  const auto& [conf, psi, k] = curve;
  KDL::JntArray lower = rig.solver.Lower();
  KDL::JntArray upper = rig.solver.Upper();
  // Joints 2, 4 and 6 of q are positive, and the coefficients describe that branch alone, so the
  // limits passed in are cut down to it.
  lower(1) = lower(3) = lower(5) = 0.0;  // the positive branch
  double out[2] = {42.0, 42.0};
  EXPECT_EQ(Peer::ArmAngleIntervals(psi, k, lower, upper, out), 0);
  EXPECT_LT(out[0], psi);
  EXPECT_GT(out[1], psi);
  // Joint 2 on the positive branch never reaches below 0.1 rad: no admissible arm angle.
  KDL::JntArray narrow = upper;
  narrow(1) = 0.1;
  // -105 means that no arm angle is left at all, whereas -106 below means that some are left but ψ
  // is not among them.
  EXPECT_EQ(Peer::ArmAngleIntervals(psi, k, lower, narrow, out), -105);
  // Joint 6 reaches above its value at psi elsewhere on the circle: a lower bound between the
  // two leaves psi outside joint 6's intervals.
  double highest6 = -kPi;
  KDL::JntArray joints(7);
  // Samples one full circle of arm angles for the highest joint 6 value. The end point π is left
  // out, being the same arm angle as -π.
  for (int i = 0; i < 2000; ++i) {
    rig.solver.CoeffsToJnt(conf, -kPi + 2 * kPi * i / 2000, k, joints);
    highest6 = std::max(highest6, joints(5));
  }
  // The raised bound needs room between the two values. With a gap above 0.02 the midpoint is more
  // than 0.01 above q(5), well clear of rounding.
  ASSERT_GT(highest6, q(5) + 0.02);
  KDL::JntArray raised = lower;
  raised(5) = 0.5 * (q(5) + highest6);
  EXPECT_EQ(Peer::ArmAngleIntervals(psi, k, raised, upper, out), -106);
}

}  // namespace
