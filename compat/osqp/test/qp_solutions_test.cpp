// Solutions of convex QPs against known optima, and the two infeasibility verdicts.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "osqp.h"
#include "qp_problem.h"

namespace {

using qp_test::PrimalSolution;
using qp_test::QpProblem;
using qp_test::QuietSettings;
using qp_test::SetupAndSolve;

// Diagonal P, identity A and box bounds: the optimum is the clamped unconstrained one.
class BoxQpTest : public ::testing::TestWithParam<int> {};

// With diagonal P and identity A each variable stands alone: the minimum of d/2 x^2 + q x is at
// -q/d, and the box clamps it. For d = 2, q = 3 and bounds -0.5 and 0.8, -1.5 becomes -0.5.
TEST_P(BoxQpTest, MatchesClampedClosedForm) {
  const int n = GetParam();
  // Seeding with the size makes each instance repeatable.
  std::mt19937 rng(n);
  std::uniform_real_distribution<double> curvature(0.2, 4.0), slope(-3.0, 3.0), bound(0.0, 1.0);
  Eigen::VectorXd diag(n), q(n), l(n), u(n);
  for (int k = 0; k < n; ++k) {
    diag[k] = curvature(rng);
    q[k] = slope(rng);
    // Lower bounds are at most 0 and upper bounds at least 0, so no box is empty.
    l[k] = -bound(rng);
    u[k] = bound(rng);
  }
  QpProblem problem(diag.asDiagonal().toDenseMatrix(), Eigen::MatrixXd::Identity(n, n), q, l, u);
  OSQPSettings settings = QuietSettings(1e-6, 1000);
  settings.rho = 0.1;

  const auto work = SetupAndSolve(problem, settings);
  ASSERT_TRUE(work);
  EXPECT_EQ(work->info->status_val, OSQP_SOLVED);
  EXPECT_STREQ(work->info->status, "solved");
  const Eigen::VectorXd expected = (-q.cwiseQuotient(diag)).cwiseMax(l).cwiseMin(u);
  const Eigen::VectorXd x = PrimalSolution(*work, n);
  EXPECT_LT((x - expected).lpNorm<Eigen::Infinity>(), 1e-5);
  // The reported objective must belong to the returned x almost exactly. Against the true optimum
  // the margin is wider, because there the error left in x counts as well.
  EXPECT_NEAR(work->info->obj_val, problem.Objective(x), 1e-9);
  EXPECT_NEAR(work->info->obj_val, problem.Objective(expected), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(TrackerSizes, BoxQpTest, ::testing::Values(3, 30, 90));

TEST(GeneralQpTest, SolvesSmallProblemWithEqualityRow) {
  Eigen::MatrixXd p(2, 2), a(3, 2);
  p << 4, 1, 1, 2;
  a << 1, 1, 1, 0, 0, 1;
  QpProblem problem(p, a, Eigen::Vector2d(1, 1), Eigen::Vector3d(1, 0, 0),
                    Eigen::Vector3d(1, 0.7, 0.7));

  const auto work = SetupAndSolve(problem, QuietSettings());
  ASSERT_TRUE(work);
  EXPECT_EQ(work->info->status_val, OSQP_SOLVED);
  const Eigen::VectorXd x = PrimalSolution(*work, 2);
  // With x2 = 1 - x1 the cost is 2 x1^2 - x1 + 2, lowest at x1 = 0.25. That needs x2 = 0.75, above
  // its bound, so x2 stops at 0.7 and x1 = 0.3, with cost 0.18 - 0.3 + 2 = 1.88.
  EXPECT_NEAR(x[0], 0.3, 1e-4);
  EXPECT_NEAR(x[1], 0.7, 1e-4);
  EXPECT_NEAR(work->info->obj_val, 1.88, 1e-4);
}

// A strictly convex QP whose optimum x* and multipliers y* are chosen first: rows with
// y* > 0 sit at their upper bound, rows with y* < 0 at their lower bound, the rest (one of
// them without any bound, one an equality) are slack or free.
struct PlantedQp {
  Eigen::MatrixXd p, a;
  Eigen::VectorXd q, l, u, x_star;
};

PlantedQp MakePlantedQp(unsigned seed) {
  constexpr int n = 20;
  constexpr int m = 30;
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> gap(0.1, 2.0);
  const auto random_matrix = [&](int rows, int cols) {
    Eigen::MatrixXd mat(rows, cols);
    for (int c = 0; c < cols; ++c)
      for (int r = 0; r < rows; ++r) mat(r, c) = normal(rng);
    return mat;
  };
  PlantedQp qp;
  const Eigen::MatrixXd factor = random_matrix(n, n);
  qp.p = factor.transpose() * factor + 0.5 * Eigen::MatrixXd::Identity(n, n);
  qp.a = random_matrix(m, n);
  // Must come before ax is computed, so that this row's bounds are placed around 0.
  qp.a.row(m - 1).setZero();  // a row without entries
  qp.x_star = random_matrix(n, 1);
  const Eigen::VectorXd ax = qp.a * qp.x_star;
  Eigen::VectorXd y_star = Eigen::VectorXd::Zero(m);
  qp.l.resize(m);
  qp.u.resize(m);
  for (int r = 0; r < m; ++r) {
    if (r < 8) {
      // At least 0.1 in size, as are the gaps of slack bounds, so it stays clear which rows are
      // active.
      y_star[r] = gap(rng);
      qp.l[r] = ax[r] - gap(rng);
      qp.u[r] = ax[r];
    } else if (r < 16) {
      y_star[r] = -gap(rng);
      qp.l[r] = ax[r];
      qp.u[r] = ax[r] + gap(rng);
    } else if (r == 16) {
      // An equality row may have a multiplier of either sign.
      y_star[r] = normal(rng);
      qp.l[r] = qp.u[r] = ax[r];
    } else if (r == 17) {
      qp.l[r] = -OSQP_INFTY;
      qp.u[r] = OSQP_INFTY;
    } else {
      qp.l[r] = ax[r] - gap(rng);
      qp.u[r] = ax[r] + gap(rng);
    }
  }
  // Solves the stationarity condition Px + q + A'y = 0 for q. Together with the bounds and signs
  // chosen above, this makes x* and y* satisfy the optimality conditions, which suffice for a
  // convex problem.
  qp.q = -qp.p * qp.x_star - qp.a.transpose() * y_star;
  return qp;
}

TEST(GeneralQpTest, FindsPlantedOptimaOfRandomProblems) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const PlantedQp qp = MakePlantedQp(seed);
    QpProblem problem(qp.p, qp.a, qp.q, qp.l, qp.u);

    // Tolerances far below the 1e-5 asked of x, since small residuals do not bound the error in x
    // by the same amount.
    const auto work = SetupAndSolve(problem, QuietSettings(1e-9, 20000));
    ASSERT_TRUE(work);
    EXPECT_EQ(work->info->status_val, OSQP_SOLVED);
    const Eigen::VectorXd x = PrimalSolution(*work, 20);
    EXPECT_LT((x - qp.x_star).lpNorm<Eigen::Infinity>(), 1e-5);
    EXPECT_NEAR(work->info->obj_val, problem.Objective(qp.x_star), 1e-5);
  }
}

TEST(InfeasibleQpTest, ReportsPrimalAndDualInfeasibility) {
  struct Case {
    const char* name;
    Eigen::MatrixXd p;
    Eigen::MatrixXd a;
    Eigen::VectorXd q, l, u;
    c_int status_val;
    const char* status;
    double obj_val;
  };
  Eigen::MatrixXd box_and_sum(3, 2);
  box_and_sum << 1, 0, 0, 1, 1, 1;
  Eigen::MatrixXd first_only(1, 2);
  first_only << 1, 0;
  // In the first case x1 and x2 are at most 0.5, so their sum reaches 1 but never 2. In the second
  // x2 has no curvature and appears in no row, so each unit added to it lowers the cost by 1
  // without end.
  const Case cases[] = {
      {"sum above what the box allows", Eigen::Matrix2d::Identity(), box_and_sum,
       Eigen::Vector2d(0, 0), Eigen::Vector3d(-0.5, -0.5, 2.0),
       Eigen::Vector3d(0.5, 0.5, OSQP_INFTY), OSQP_PRIMAL_INFEASIBLE, "primal infeasible",
       OSQP_INFTY},
      {"linear descent along an unbounded variable", Eigen::Vector2d(1, 0).asDiagonal(), first_only,
       Eigen::Vector2d(0, -1), Eigen::VectorXd::Constant(1, 0.0), Eigen::VectorXd::Constant(1, 1.0),
       OSQP_DUAL_INFEASIBLE, "dual infeasible", -OSQP_INFTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QpProblem problem(c.p, c.a, c.q, c.l, c.u);
    const auto work = SetupAndSolve(problem, QuietSettings());
    ASSERT_TRUE(work);
    EXPECT_EQ(work->info->status_val, c.status_val);
    EXPECT_STREQ(work->info->status, c.status);
    EXPECT_EQ(work->info->obj_val, c.obj_val);
    // No optimum exists, so x must hold NaN; an equality test would not do, as NaN differs even
    // from itself.
    EXPECT_TRUE(std::isnan(work->solution->x[0]));
  }
}

}  // namespace
