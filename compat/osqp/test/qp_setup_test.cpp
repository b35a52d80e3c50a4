// Set-up refuses malformed data, bad settings and non-convex costs, and leaves no workspace.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "c_caller.h"
#include "osqp.h"
#include "qp_problem.h"

namespace {

using qp_test::QpProblem;
using qp_test::QuietSettings;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// min 1/2 x'[[4, 1], [1, 2]]x + x1 + x2 with x1 + x2 = 1, 0 <= x1, x2 <= 0.7, and an empty
// fourth row.
QpProblem ValidProblem() {
  Eigen::MatrixXd p(2, 2), a(4, 2);
  p << 4, 1, 1, 2;
  // One row each for the sum, x1, x2 and the empty row. Zeros are not stored, so the column
  // pointers become 0, 2, 4 and the row indices 0, 1, 0, 2; the spoiled cases below rely on this
  // layout.
  a << 1, 1, 1, 0, 0, 1, 0, 0;
  // Built in place in the caller's object: QpProblem cannot be copied or moved, because its
  // matrices forbid it and its data points into its own members.
  return QpProblem(p, a, Eigen::Vector2d(1, 1), Eigen::Vector4d(1, 0, 0, -1),
                   Eigen::Vector4d(1, 0.7, 0.7, 1));
}

// Runs set-up, expects the flag, and checks that a failed set-up leaves *work null.
void ExpectSetupFlag(const OSQPData* data, const OSQPSettings* settings, c_int expected) {
  // Starting from a non-null pointer shows that set-up itself clears it on failure.
  OSQPWorkspace placeholder{};
  OSQPWorkspace* work = &placeholder;
  EXPECT_EQ(osqp_setup(&work, data, settings), expected);
  if (expected == 0) {
    EXPECT_NE(work, nullptr);
  } else {
    EXPECT_EQ(work, nullptr);
  }
  // The placeholder lives on the stack and must not be handed to cleanup. After a failure work is
  // null, which cleanup accepts.
  if (work != &placeholder) osqp_cleanup(work);
}

TEST(QpSetupTest, AcceptsValidProblemWithEmptyRow) {
  QpProblem problem = ValidProblem();
  const OSQPSettings settings = QuietSettings();
  ExpectSetupFlag(&problem.data(), &settings, 0);
}

TEST(QpSetupTest, RefusesMalformedData) {
  struct Case {
    const char* name;
    std::function<void(QpProblem&)> spoil;
  };
  // Each case breaks one rule. P's first entry moves to row 1 of column 0, below the diagonal; A
  // has rows 0 to 3, so index 4 is one too far; a last column pointer of 1 falls below the 2
  // before it; nzmax 1 is less than the 4 entries; and a lower bound of 0.8 exceeds the upper
  // bound 0.7.
  const Case cases[] = {
      {"no P", [](QpProblem& p) { p.data().P = nullptr; }},
      {"no A", [](QpProblem& p) { p.data().A = nullptr; }},
      {"no q", [](QpProblem& p) { p.data().q = nullptr; }},
      {"no l", [](QpProblem& p) { p.data().l = nullptr; }},
      {"no u", [](QpProblem& p) { p.data().u = nullptr; }},
      {"n zero", [](QpProblem& p) { p.data().n = 0; }},
      {"m negative", [](QpProblem& p) { p.data().m = -1; }},
      {"P not square", [](QpProblem& p) { p.data().P->m = 3; }},
      {"P below the diagonal", [](QpProblem& p) { p.p_matrix().row_index()[0] = 1; }},
      {"A rows differ from m", [](QpProblem& p) { p.data().A->m = 3; }},
      {"A columns differ from n", [](QpProblem& p) { p.data().A->n = 3; }},
      {"A row index out of range", [](QpProblem& p) { p.a_matrix().row_index()[0] = 4; }},
      {"column pointers decrease", [](QpProblem& p) { p.a_matrix().col_ptr()[2] = 1; }},
      {"more entries than nzmax", [](QpProblem& p) { p.data().A->nzmax = 1; }},
      {"lower above upper", [](QpProblem& p) { p.data().l[1] = 0.8; }},
      {"bound not a number", [](QpProblem& p) { p.data().u[2] = kNaN; }},
      {"cost not finite", [](QpProblem& p) { p.data().q[0] = kNaN; }},
      {"matrix entry not finite", [](QpProblem& p) { p.a_matrix().values()[0] = kNaN; }},
  };
  const OSQPSettings settings = QuietSettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, because spoil changes the arrays in place and damage from one case
    // would hide the next.
    QpProblem problem = ValidProblem();
    c.spoil(problem);
    ExpectSetupFlag(&problem.data(), &settings, OSQP_DATA_VALIDATION_ERROR);
  }
  SCOPED_TRACE("no data");
  // A null data pointer cannot be produced by spoiling a problem, so it is tested outside the
  // table.
  ExpectSetupFlag(nullptr, &settings, OSQP_DATA_VALIDATION_ERROR);
}

TEST(QpSetupTest, RefusesInvalidSettings) {
  struct Case {
    const char* name;
    std::function<void(OSQPSettings&)> spoil;
  };
  // Several cases sit right on the edge of a range: alpha is refused at 0 and at 2, and rho at 0.
  // NaN fails because it is not greater than 0. The tolerances are set to zero together, since one
  // zero alone is allowed.
  const Case cases[] = {
      {"rho zero", [](OSQPSettings& s) { s.rho = 0; }},
      {"rho not a number", [](OSQPSettings& s) { s.rho = kNaN; }},
      {"sigma negative", [](OSQPSettings& s) { s.sigma = -1e-6; }},
      {"max_iter zero", [](OSQPSettings& s) { s.max_iter = 0; }},
      {"eps_abs negative", [](OSQPSettings& s) { s.eps_abs = -1e-3; }},
      {"eps_rel negative", [](OSQPSettings& s) { s.eps_rel = -1e-3; }},
      {"both tolerances zero", [](OSQPSettings& s) { s.eps_abs = s.eps_rel = 0; }},
      {"eps_prim_inf zero", [](OSQPSettings& s) { s.eps_prim_inf = 0; }},
      {"alpha zero", [](OSQPSettings& s) { s.alpha = 0; }},
      {"alpha two", [](OSQPSettings& s) { s.alpha = 2; }},
      {"check_termination negative", [](OSQPSettings& s) { s.check_termination = -1; }},
      {"scaling negative", [](OSQPSettings& s) { s.scaling = -1; }},
      {"time_limit negative", [](OSQPSettings& s) { s.time_limit = -1; }},
      {"adaptive_rho_tolerance below one", [](OSQPSettings& s) { s.adaptive_rho_tolerance = 0.5; }},
      {"warm_start not a flag", [](OSQPSettings& s) { s.warm_start = 2; }},
      {"linear solver unknown", [](OSQPSettings& s) { s.linsys_solver = UNKNOWN_SOLVER; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The data has to be valid here: set-up checks it before the settings and would otherwise
    // return the data error.
    QpProblem problem = ValidProblem();
    OSQPSettings settings = QuietSettings();
    c.spoil(settings);
    ExpectSetupFlag(&problem.data(), &settings, OSQP_SETTINGS_VALIDATION_ERROR);
  }
  QpProblem problem = ValidProblem();
  SCOPED_TRACE("no settings");
  ExpectSetupFlag(&problem.data(), nullptr, OSQP_SETTINGS_VALIDATION_ERROR);
}

// The first matrix shows its negative curvature on the diagonal. The second has a positive
// diagonal but determinant 1 - 4 = -3, with eigenvalues 3 and -1, so looking at the diagonal would
// not be enough. Adding sigma = 1e-6 leaves both with a negative eigenvalue, and the pivot signs
// then miss the required 2 positive and 2 negative.
TEST(QpSetupTest, RefusesNegativeCurvature) {
  const OSQPSettings settings = QuietSettings();
  Eigen::Matrix2d saddle, indefinite;
  saddle << 1, 0, 0, -1;
  indefinite << 1, 2, 2, 1;
  for (const Eigen::Matrix2d& p : {saddle, indefinite}) {
    SCOPED_TRACE(testing::Message() << p);
    // The box is feasible and bounded, so a minimum exists, yet set-up must still refuse the cost
    // for its curvature.
    QpProblem problem(p, Eigen::Matrix2d::Identity(), Eigen::Vector2d(0, 0),
                      Eigen::Vector2d(-1, -1), Eigen::Vector2d(1, 1));
    ExpectSetupFlag(&problem.data(), &settings, OSQP_NONCVX_ERROR);
  }
}

TEST(QpSetupTest, DefaultsSetFromCAndNullArguments) {
  OSQPSettings s;
  qp_test_defaults_from_c(&s);
  // Exact comparison of floating-point values works because both sides come from the same
  // literals, with no arithmetic in between.
  EXPECT_EQ(s.rho, 0.1);
  EXPECT_EQ(s.sigma, 1e-6);
  EXPECT_EQ(s.scaling, 10);
  EXPECT_EQ(s.adaptive_rho, 1);
  EXPECT_EQ(s.max_iter, 4000);
  EXPECT_EQ(s.eps_abs, 1e-3);
  EXPECT_EQ(s.eps_rel, 1e-3);
  EXPECT_EQ(s.eps_prim_inf, 1e-4);
  EXPECT_EQ(s.eps_dual_inf, 1e-4);
  EXPECT_EQ(s.alpha, 1.6);
  EXPECT_EQ(s.polish, 0);
  EXPECT_EQ(s.verbose, 1);
  EXPECT_EQ(s.check_termination, 25);
  EXPECT_EQ(s.warm_start, 1);
  EXPECT_EQ(s.time_limit, 0.0);

  EXPECT_EQ(osqp_cleanup(nullptr), 0);
  EXPECT_EQ(osqp_solve(nullptr), OSQP_WORKSPACE_NOT_INIT_ERROR);
  QpProblem problem = ValidProblem();
  // Data and settings are valid, which leaves the null workspace pointer as the only reason to
  // fail.
  EXPECT_EQ(osqp_setup(nullptr, &problem.data(), &s), OSQP_WORKSPACE_NOT_INIT_ERROR);
}

}  // namespace
