/*
 * Checks a one-dimensional cubic spline against knot curvatures and values solved by hand.
 * loadData() takes the knots with a condition for each end, either slopes or curvatures, and
 * getYbyX() then evaluates the curve, also beyond the end knots. Both report failure by returning
 * false, and the tests check what survives it: the earlier knots after a refused load, the
 * caller's variable after a refused evaluation.
 */
#include "vardek_machine/utility/cubic_spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvis::arm_control::machine::utility::cubicSpline;

constexpr auto kSlopes = cubicSpline::BoundType_First_Derivative;
constexpr auto kCurvatures = cubicSpline::BoundType_Second_Derivative;

double ValueAt(const cubicSpline& spline, double u) {
  // Starts as NaN so that an evaluation that sets nothing also fails the caller's comparison.
  double v = std::nan("");
  EXPECT_TRUE(spline.getYbyX(u, v)) << "at " << u;
  return v;
}

// Second derivative at u by a central difference; at a knot it straddles the two segments,
// which share their curvature there.
double CurvatureAt(const cubicSpline& spline, double u) {
  // At a knot the difference is off by h/6 times the jump in third derivative: with curvatures 6,
  // −6, 6 the jump is 24 and the error 4e-4, inside the 2e-3 allowed. At the end knots one of the
  // outer points lies outside the data.
  constexpr double h = 1e-4;
  return (ValueAt(spline, u + h) - 2.0 * ValueAt(spline, u) + ValueAt(spline, u - h)) / (h * h);
}

TEST(CubicSpline, SolvesTheKnotCurvaturesAndInterpolates) {
  const struct {
    std::string name;
    std::vector<double> x, y;
    double left, right;
    cubicSpline::_BoundType type;
    std::vector<double> curvatures;                 // expected at every knot
    // Includes a point past the last knot: with resting ends the last cubic is 1 − 3t² + 2t³ with
    // t = u − 1, so u = 3 gives 1 − 12 + 16 = 5.
    std::vector<std::pair<double, double>> values;  // (u, v)
  } cases[] = {
      {"natural three knots",
       {0, 1, 2},
       {0, 1, 0},
       0,
       0,
       kCurvatures,
       {0, -3, 0},
       {{0.5, 0.6875}, {1.5, 0.6875}, {1, 1}}},
      {"resting ends",
       {0, 1, 2},
       {0, 1, 0},
       0,
       0,
       kSlopes,
       {6, -6, 6},
       {{0.5, 0.5}, {1, 1}, {3, 5}}},
      {"natural four knots",
       {0, 1, 2, 3},
       {0, 1, 0, 1},
       0,
       0,
       kCurvatures,
       {0, -4, 4, 0},
       {{0, 0}, {2, 0}, {3, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cubicSpline spline;
    ASSERT_TRUE(spline.loadData(c.x, c.y, static_cast<int>(c.x.size()), c.left, c.right, c.type));
    for (size_t i = 0; i < c.x.size(); ++i) {
      EXPECT_NEAR(CurvatureAt(spline, c.x[i]), c.curvatures[i], 2e-3) << "knot " << i;
    }
    for (const auto& [u, v] : c.values) EXPECT_NEAR(ValueAt(spline, u), v, 1e-12) << "at " << u;
  }
}

// Each refused load follows a good one, which must still answer 0.6875 at 0.5. The refused
// ordinates 5, 6, 7 lie on a line and would give 5.5 there, so a partial overwrite would show.
TEST(CubicSpline, RefusedLoadsKeepTheKnots) {
  const std::vector<double> x = {0, 1, 2};
  const std::vector<double> y = {5, 6, 7};
  const struct {
    std::string name;
    std::function<bool(cubicSpline&)> load;
  } refusals[] = {
      {"two knots", [&](cubicSpline& s) { return s.loadData(x, y, 2, 0, 0, kCurvatures); }},
      {"null abscissae",
       [&](cubicSpline& s) { return s.loadData(nullptr, y.data(), 3, 0, 0, kCurvatures); }},
      {"null ordinates",
       [&](cubicSpline& s) { return s.loadData(x.data(), nullptr, 3, 0, 0, kCurvatures); }},
      {"type 2",
       [&](cubicSpline& s) {
         return s.loadData(x, y, 3, 0, 0, static_cast<cubicSpline::_BoundType>(2));
       }},
      {"more knots than abscissae",
       [&](cubicSpline& s) {
         return s.loadData(x, {5, 6, 7, 8}, 4, 0, 0, kCurvatures);
       }},
      {"more knots than ordinates",
       [&](cubicSpline& s) {
         return s.loadData({0, 1, 2, 3}, y, 4, 0, 0, kCurvatures);
       }},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    cubicSpline spline;
    ASSERT_TRUE(spline.loadData({0, 1, 2}, {0, 1, 0}, 3, 0, 0, kCurvatures));
    EXPECT_FALSE(refusal.load(spline));
    EXPECT_NEAR(ValueAt(spline, 0.5), 0.6875, 1e-12);
  }
}

TEST(CubicSpline, ASecondLoadReplacesTheFirst) {
  cubicSpline spline;
  ASSERT_TRUE(spline.loadData({0, 1, 2}, {0, 1, 0}, 3, 0, 0, kCurvatures));
  ASSERT_TRUE(spline.loadData({0, 2, 4, 6}, {10, 11, 10, 11}, 4, 0, 0, kCurvatures));
  EXPECT_NEAR(ValueAt(spline, 0), 10, 1e-12);
  EXPECT_NEAR(ValueAt(spline, 6), 11, 1e-12);
  // Doubling the knot spacing divides curvature by four, −4 / 4 = −1, and raising all ordinates by
  // 10 does not change it.
  EXPECT_NEAR(CurvatureAt(spline, 2), -1, 1e-3);  // the four-knot case on twice the width
}

TEST(CubicSpline, EqualMiddleAbscissaeSolveToFiniteValues) {
  cubicSpline spline;
  ASSERT_TRUE(spline.loadData({0, 1, 1, 2}, {0, 1, 2, 0}, 4, 0, 0, kSlopes));
  // The knots give both 1 and 2 at u = 1, so only finiteness is asked for there.
  for (const double u : {0.0, 0.5, 1.0, 1.5, 2.0}) {
    EXPECT_TRUE(std::isfinite(ValueAt(spline, u))) << "at " << u;
  }
  EXPECT_NEAR(ValueAt(spline, 2), 0, 1e-9);
}

TEST(CubicSpline, NoValueWithoutKnotsOrOnAZeroWidthSegment) {
  double v = 42;
  EXPECT_FALSE(cubicSpline().getYbyX(0.5, v));
  EXPECT_EQ(v, 42);

  cubicSpline spline;
  ASSERT_TRUE(spline.loadData({0, 1, 1}, {0, 1, 2}, 3, 0, 0, kSlopes));
  EXPECT_TRUE(std::isfinite(ValueAt(spline, 0.5)));
  // Beyond the last knot the final segment is used, and here its width is zero; `v` must keep the
  // 42 set at the start.
  EXPECT_FALSE(spline.getYbyX(2.0, v));  // past the two equal end abscissae
  EXPECT_EQ(v, 42);
}

}  // namespace
