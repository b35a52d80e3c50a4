// When the iteration stops, and what it reports then.
#include <gtest/gtest.h>

#include "osqp.h"
#include "qp_problem.h"

namespace {

using qp_test::QpProblem;
using qp_test::QuietSettings;
using qp_test::SetupAndSolve;

// min 1/2 x'[[4, 1], [1, 2]]x + x1 + x2 with x1 + x2 = 1, 0 <= x1, x2 <= 0.7.
QpProblem SmallProblem() {
  // The sum constraint leaves 2*x1^2 - x1 + 1 to minimise, which alone gives x1 = 0.25 and x2 =
  // 0.75. The upper bound of 0.7 on x2 cuts that off, so the optimum is x = (0.3, 0.7).
  Eigen::MatrixXd p(2, 2), a(3, 2);
  p << 4, 1, 1, 2;
  // Row 0 is the sum, made an equality by its equal bounds of 1; rows 1 and 2 pick out x1 and x2
  // for their bounds.
  a << 1, 1, 1, 0, 0, 1;
  return QpProblem(p, a, Eigen::Vector2d(1, 1), Eigen::Vector3d(1, 0, 0),
                   Eigen::Vector3d(1, 0.7, 0.7));
}

TEST(QpTerminationTest, OneIterationReachesTheLimit) {
  QpProblem problem = SmallProblem();
  const auto work = SetupAndSolve(problem, QuietSettings(1e-6, 1));
  ASSERT_TRUE(work);
  EXPECT_EQ(work->info->status_val, OSQP_MAX_ITER_REACHED);
  EXPECT_STREQ(work->info->status, "maximum iterations reached");
  EXPECT_EQ(work->info->iter, 1);
}

TEST(QpTerminationTest, StoppingJustShortOfConvergenceIsInaccurate) {
  QpProblem problem = SmallProblem();
  OSQPSettings settings = QuietSettings(1e-6);
  // With a check at every iteration, converged_at is the first iteration that meets the tolerance,
  // so a limit one lower is sure to fall short of it.
  settings.check_termination = 1;
  c_int converged_at = 0;
  {
    const auto work = SetupAndSolve(problem, settings);
    ASSERT_TRUE(work);
    ASSERT_EQ(work->info->status_val, OSQP_SOLVED);
    converged_at = work->info->iter;
  }
  // The next run's limit is converged_at - 1, which has to be at least 1.
  ASSERT_GT(converged_at, 1);
  settings.max_iter = converged_at - 1;
  const auto work = SetupAndSolve(problem, settings);
  ASSERT_TRUE(work);
  // One iteration short, the result misses the tolerance but is close enough to be told apart from
  // a plain OSQP_MAX_ITER_REACHED.
  EXPECT_EQ(work->info->status_val, OSQP_SOLVED_INACCURATE);
  EXPECT_STREQ(work->info->status, "solved inaccurate");
  EXPECT_EQ(work->info->iter, converged_at - 1);
  EXPECT_NEAR(work->solution->x[0], 0.3, 1e-3);
}

TEST(QpTerminationTest, TimeLimitEndsTheRun) {
  QpProblem problem = SmallProblem();
  OSQPSettings settings = QuietSettings(1e-9);
  // A nanosecond has passed by the time the first iteration ends, and the tight tolerance keeps
  // convergence from ending the run first.
  settings.time_limit = 1e-9;
  const auto work = SetupAndSolve(problem, settings);
  ASSERT_TRUE(work);
  EXPECT_EQ(work->info->status_val, OSQP_TIME_LIMIT_REACHED);
  EXPECT_STREQ(work->info->status, "run time limit reached");
  EXPECT_EQ(work->info->iter, 1);
}

TEST(QpTerminationTest, SettingsChangedInTheWorkspaceApplyToTheNextSolve) {
  QpProblem problem = SmallProblem();
  OSQPSettings settings = QuietSettings(1e-6, 1);
  const auto work = SetupAndSolve(problem, settings);
  ASSERT_TRUE(work);
  ASSERT_EQ(work->info->status_val, OSQP_MAX_ITER_REACHED);
  // The change goes through work->settings, and the same workspace is solved again without a new
  // setup.
  work->settings->max_iter = 4000;
  ASSERT_EQ(osqp_solve(work.get()), 0);
  EXPECT_EQ(work->info->status_val, OSQP_SOLVED);
}

TEST(QpTerminationTest, IterationCountFollowsTheCheckInterval) {
  struct Case {
    c_int check_termination;
    c_int max_iter;
  };
  // Case{7, 10} has a limit that is no multiple of the interval, so a run may end at 7 or at 10.
  // Case{0, 30} turns the checks off and has to use all 30 iterations.
  for (const Case c : {Case{7, 4000}, Case{10, 4000}, Case{7, 10}, Case{0, 30}}) {
    SCOPED_TRACE(testing::Message()
                 << "check every " << c.check_termination << ", at most " << c.max_iter);
    QpProblem problem = SmallProblem();
    OSQPSettings settings = QuietSettings(1e-6, c.max_iter);
    settings.check_termination = c.check_termination;
    const auto work = SetupAndSolve(problem, settings);
    ASSERT_TRUE(work);
    const c_int iter = work->info->iter;
    // The test for a positive interval comes before the remainder, which would otherwise divide by
    // zero.
    EXPECT_TRUE(iter == c.max_iter || (c.check_termination > 0 && iter % c.check_termination == 0))
        << iter;
  }
}

TEST(QpTerminationTest, WarmStartResumesFromThePreviousSolution) {
  QpProblem problem = SmallProblem();
  OSQPSettings settings = QuietSettings(1e-6);
  // A longer interval would round both counts up to its multiples and hide the gain of the second
  // solve.
  settings.check_termination = 1;
  settings.warm_start = 1;
  const auto work = SetupAndSolve(problem, settings);
  ASSERT_TRUE(work);
  const c_int first_iter = work->info->iter;
  ASSERT_EQ(osqp_solve(work.get()), 0);
  EXPECT_EQ(work->info->status_val, OSQP_SOLVED);
  // The division is integral: a first run of 25 iterations allows at most 5 here, since 25 / 4 is
  // 6.
  EXPECT_LT(work->info->iter, first_iter / 4);
}

TEST(QpTerminationTest, RepeatedRunsAreIdentical) {
  QpProblem problem = SmallProblem();
  const OSQPSettings settings = QuietSettings(1e-8);
  const auto first = SetupAndSolve(problem, settings);
  const auto second = SetupAndSolve(problem, settings);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->info->iter, second->info->iter);
  // The count of rho updates would show up any adaptation that depends on measured time rather
  // than on the iterates.
  EXPECT_EQ(first->info->rho_updates, second->info->rho_updates);
  // Exact equality of doubles is intended: the same input must take the same path to the last bit.
  EXPECT_EQ(first->solution->x[0], second->solution->x[0]);
  EXPECT_EQ(first->solution->x[1], second->solution->x[1]);
}

}  // namespace
