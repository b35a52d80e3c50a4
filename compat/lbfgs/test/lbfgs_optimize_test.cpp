// Minima found, stopping tests, parameter checks and the callbacks' contract.
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "lbfgs.hpp"

namespace {

// What the callbacks are handed as instance: the function, and what they saw.
struct Objective {
  explicit Objective(std::function<double(const Eigen::VectorXd&, Eigen::VectorXd&)> function)
      : f(std::move(function)) {}

  std::function<double(const Eigen::VectorXd&, Eigen::VectorXd&)> f;
  // Counts only calls made through Evaluate, so checks made with ValueAt do not disturb it.
  int evaluations = 0;
  std::vector<int> iterations;
  std::vector<double> values;
  std::vector<const void*> instances;
  int cancel_at = 0;  // iteration whose progress call answers non-zero; 0 never
  Eigen::VectorXd x_at_cancel;

  // Evaluates afresh with a scratch gradient. The tests compare the result with the returned f by
  // exact equality, which shows that f and x belong to the same point and not to two different
  // trial points.
  double ValueAt(const Eigen::VectorXd& x) const {
    Eigen::VectorXd g(x.size());
    return f(x, g);
  }
};

double Evaluate(void* instance, const Eigen::VectorXd& x, Eigen::VectorXd& g) {
  auto* objective = static_cast<Objective*>(instance);
  ++objective->evaluations;
  return objective->f(x, g);
}

int Progress(void* instance, const Eigen::VectorXd& x, const Eigen::VectorXd& /*g*/,
             const double fx, const double /*step*/, const int k, const int /*ls*/) {
  auto* objective = static_cast<Objective*>(instance);
  // Recording comes before the decision to cancel, so the cancelled iteration is in the lists too.
  objective->iterations.push_back(k);
  objective->values.push_back(fx);
  objective->instances.push_back(instance);
  if (k != objective->cancel_at) return 0;
  // A copy is taken because x is only a reference to the optimiser's vector, which may change
  // after this call.
  objective->x_at_cancel = x;
  return 1;
}

// The minimum is 0 at (1, 1). At the usual start (-1.2, 1), a is 2.2 and b is -0.44, so the value
// is 4.84 + 19.36 = 24.2 and the gradient is (-215.6, -88).
double Rosenbrock(const Eigen::VectorXd& x, Eigen::VectorXd& g) {
  const double a = 1.0 - x[0];
  const double b = x[1] - x[0] * x[0];
  g[0] = -2.0 * a - 400.0 * x[0] * b;
  g[1] = 200.0 * b;
  return a * a + 100.0 * b * b;
}

Eigen::VectorXd RosenbrockStart() { return Eigen::Vector2d(-1.2, 1.0); }

int Minimise(Objective& objective, Eigen::VectorXd& x, double& f,
             const lbfgs::lbfgs_parameter_t& param) {
  return lbfgs::lbfgs_optimize(x, f, Evaluate, nullptr, Progress, &objective, param);
}

TEST(LbfgsTest, RosenbrockConvergesToItsMinimum) {
  Objective objective{Rosenbrock};
  lbfgs::lbfgs_parameter_t param;
  // Leaves the decrease test out, so the run has to end by the gradient test and the expected
  // status is unambiguous.
  param.past = 0;
  Eigen::VectorXd x = RosenbrockStart();
  double f = 0.0;

  EXPECT_EQ(Minimise(objective, x, f, param), lbfgs::LBFGS_CONVERGENCE);
  EXPECT_NEAR(x[0], 1.0, 1e-4);
  EXPECT_NEAR(x[1], 1.0, 1e-4);
  EXPECT_EQ(f, objective.ValueAt(x));
}

// f(x) = 1/2 (x - c)' Q' diag(lambda) Q (x - c) with eigenvalues spread over the condition.
TEST(LbfgsTest, IllConditionedQuadraticsConverge) {
  constexpr int n = 30;
  for (const double condition : {1e2, 1e4, 1e6}) {
    SCOPED_TRACE(condition);
    // The seed follows from the condition, for example 4 for 1e4, so each case has its own matrix
    // and repeats it on every run.
    std::mt19937 rng(static_cast<unsigned>(std::log10(condition)));
    std::normal_distribution<double> normal;
    Eigen::MatrixXd random(n, n);
    for (int k = 0; k < n * n; ++k) random.data()[k] = normal(rng);
    // The Q factor of a random matrix is orthogonal, so it turns the axes without altering the
    // eigenvalues chosen below.
    const Eigen::MatrixXd rotation = Eigen::HouseholderQR<Eigen::MatrixXd>(random).householderQ();
    Eigen::VectorXd lambda(n), centre(n);
    for (int k = 0; k < n; ++k) {
      // Spaces the eigenvalues geometrically from 1 at k = 0 to the full condition at k = 29; for
      // 1e2 they run from 1 to 100.
      lambda[k] = std::pow(condition, static_cast<double>(k) / (n - 1));
      centre[k] = normal(rng);
    }
    const Eigen::MatrixXd hessian = rotation.transpose() * lambda.asDiagonal() * rotation;
    Objective objective{[&](const Eigen::VectorXd& x, Eigen::VectorXd& g) {
      // The gradient is stored first because the value reuses it: half the dot product of x -
      // centre with g is the quadratic form, without a second matrix product.
      g = hessian * (x - centre);
      return 0.5 * (x - centre).dot(g);
    }};
    lbfgs::lbfgs_parameter_t param;
    // The smallest eigenvalue is 1, so the distance to the centre is at most the Euclidean norm of
    // the gradient. A tight gradient tolerance is what makes the 1e-6 bound on x below reachable.
    param.g_epsilon = 1e-9;
    param.past = 0;
    param.mem_size = 16;
    Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
    double f = 0.0;

    EXPECT_EQ(Minimise(objective, x, f, param), lbfgs::LBFGS_CONVERGENCE);
    EXPECT_LT((x - centre).lpNorm<Eigen::Infinity>(), 1e-6);
    EXPECT_EQ(f, objective.ValueAt(x));
  }
}

// The offset leaves the gradient unchanged but dwarfs the decrease: the whole descent from 24.2 to
// 0 is only about 2.4e-7 of 1e8. Progress in f thus looks flat before the gradient test is met.
TEST(LbfgsTest, LargeOffsetStopsByTheDeltaTest) {
  Objective objective{
      [](const Eigen::VectorXd& x, Eigen::VectorXd& g) { return Rosenbrock(x, g) + 1e8; }};
  Eigen::VectorXd x = RosenbrockStart();
  double f = 0.0;

  EXPECT_EQ(Minimise(objective, x, f, lbfgs::lbfgs_parameter_t{}), lbfgs::LBFGS_STOP);
  EXPECT_EQ(f, objective.ValueAt(x));
  // Guards against a stop at the starting point, which the two checks above would accept.
  EXPECT_LT(f, objective.ValueAt(RosenbrockStart()));
}

TEST(LbfgsTest, IterationLimitIsAnError) {
  Objective objective{Rosenbrock};
  lbfgs::lbfgs_parameter_t param;
  param.max_iterations = 1;
  Eigen::VectorXd x = RosenbrockStart();
  double f = 0.0;

  const int status = Minimise(objective, x, f, param);
  EXPECT_EQ(status, lbfgs::LBFGSERR_MAXIMUMITERATION);
  EXPECT_LT(status, 0);
  // Even a run that ends in an error must leave f and x matching each other.
  EXPECT_EQ(f, objective.ValueAt(x));
}

TEST(LbfgsTest, StartAtTheMinimumConvergesAtOnce) {
  Objective objective{Rosenbrock};
  Eigen::VectorXd x = Eigen::Vector2d(1.0, 1.0);
  // A value the function cannot take, so the check for 0 below proves that f was written even
  // though no iteration ran.
  double f = -1.0;

  EXPECT_EQ(Minimise(objective, x, f, lbfgs::lbfgs_parameter_t{}), lbfgs::LBFGS_CONVERGENCE);
  EXPECT_EQ(x, Eigen::Vector2d(1.0, 1.0));
  EXPECT_EQ(f, 0.0);
  EXPECT_TRUE(objective.iterations.empty());
}

TEST(LbfgsTest, RefusesInvalidInputBeforeEvaluating) {
  struct Case {
    const char* name;
    // Changes one field of otherwise default parameters, so the expected code can be blamed on
    // that field alone.
    std::function<void(lbfgs::lbfgs_parameter_t&)> spoil;
    int expected;
  };
  using P = lbfgs::lbfgs_parameter_t;
  // Some entries rest on defaults: 1e-30 must lie below the default min_step, and 1e-5 below the
  // default f_dec_coeff. The not-a-number entry matters because every ordered comparison with NaN
  // is false, so a check written only as "less than zero" would let it pass.
  const Case cases[] = {
      {"mem_size zero", [](P& p) { p.mem_size = 0; }, lbfgs::LBFGSERR_INVALID_MEMSIZE},
      {"g_epsilon negative", [](P& p) { p.g_epsilon = -1e-5; }, lbfgs::LBFGSERR_INVALID_GEPSILON},
      {"g_epsilon not a number", [](P& p) { p.g_epsilon = std::nan(""); },
       lbfgs::LBFGSERR_INVALID_GEPSILON},
      {"past negative", [](P& p) { p.past = -1; }, lbfgs::LBFGSERR_INVALID_TESTPERIOD},
      {"delta negative", [](P& p) { p.delta = -1; }, lbfgs::LBFGSERR_INVALID_DELTA},
      {"min_step negative", [](P& p) { p.min_step = -1; }, lbfgs::LBFGSERR_INVALID_MINSTEP},
      {"max_step below min_step", [](P& p) { p.max_step = 1e-30; },
       lbfgs::LBFGSERR_INVALID_MAXSTEP},
      {"f_dec_coeff too large", [](P& p) { p.f_dec_coeff = 0.6; },
       lbfgs::LBFGSERR_INVALID_FDECCOEFF},
      {"s_curv_coeff below f_dec_coeff", [](P& p) { p.s_curv_coeff = 1e-5; },
       lbfgs::LBFGSERR_INVALID_SCURVCOEFF},
      {"s_curv_coeff one", [](P& p) { p.s_curv_coeff = 1.0; }, lbfgs::LBFGSERR_INVALID_SCURVCOEFF},
      {"machine_prec zero", [](P& p) { p.machine_prec = 0; }, lbfgs::LBFGSERR_INVALID_MACHINEPREC},
      {"max_linesearch zero", [](P& p) { p.max_linesearch = 0; },
       lbfgs::LBFGSERR_INVALID_MAXLINESEARCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Objective objective{Rosenbrock};
    lbfgs::lbfgs_parameter_t param;
    c.spoil(param);
    Eigen::VectorXd x = RosenbrockStart();
    double f = 0.0;
    const int status = Minimise(objective, x, f, param);
    EXPECT_EQ(status, c.expected) << lbfgs::lbfgs_strerror(status);
    EXPECT_LT(status, 0);
    EXPECT_EQ(objective.evaluations, 0);
  }

  // The second half keeps the parameters at their defaults and spoils the arguments instead: an
  // empty vector, no evaluation callback, and a step-bound callback.
  Objective objective{Rosenbrock};
  Eigen::VectorXd x = RosenbrockStart();
  Eigen::VectorXd empty;
  double f = 0.0;
  const lbfgs::lbfgs_parameter_t param;
  // Captures nothing, so it converts to the plain function pointer the interface takes.
  const auto stepbound = [](void*, const Eigen::VectorXd&, const Eigen::VectorXd&) { return 1.0; };
  EXPECT_EQ(lbfgs::lbfgs_optimize(empty, f, Evaluate, nullptr, nullptr, &objective, param),
            lbfgs::LBFGSERR_INVALID_N);
  EXPECT_EQ(lbfgs::lbfgs_optimize(x, f, nullptr, nullptr, nullptr, &objective, param),
            lbfgs::LBFGSERR_INVALIDPARAMETERS);
  EXPECT_EQ(lbfgs::lbfgs_optimize(x, f, Evaluate, stepbound, nullptr, &objective, param),
            lbfgs::LBFGSERR_STEPBOUND_UNSUPPORTED);
  EXPECT_EQ(objective.evaluations, 0);
}

TEST(LbfgsTest, ProgressSeesEveryIterationAndCanCancel) {
  Objective objective{Rosenbrock};
  objective.cancel_at = 5;
  lbfgs::lbfgs_parameter_t param;
  param.past = 0;
  Eigen::VectorXd x = RosenbrockStart();
  double f = 0.0;

  EXPECT_EQ(Minimise(objective, x, f, param), lbfgs::LBFGS_CANCELED);
  EXPECT_EQ(objective.iterations, (std::vector<int>{1, 2, 3, 4, 5}));
  // Five equal pointers show that the instance reaches the callback unchanged in each iteration.
  EXPECT_EQ(objective.instances, std::vector<const void*>(5, &objective));
  // The returned point must be the one shown to the cancelling call, not an earlier iterate or a
  // later trial.
  EXPECT_EQ(x, objective.x_at_cancel);
  EXPECT_EQ(f, objective.ValueAt(x));
}

TEST(LbfgsTest, NonFiniteValues) {
  // exp(x) - 2x has its minimum at ln 2; the first quasi-Newton step from -3 lands far
  // beyond 3, where the function is undefined, and the line search must step back.
  Objective undefined_beyond_three{[](const Eigen::VectorXd& x, Eigen::VectorXd& g) {
    // The gradient stays finite beyond 3, so only the value reveals that the point is undefined.
    // The curve is nearly straight at the start: between -3 and -2 the gradient goes from -1.950
    // to -1.865, a slope of about 0.086, and a secant step from there is about 22 long.
    g[0] = std::exp(x[0]) - 2.0;
    return x[0] > 3.0 ? std::numeric_limits<double>::quiet_NaN() : std::exp(x[0]) - 2.0 * x[0];
  }};
  Eigen::VectorXd x = Eigen::VectorXd::Constant(1, -3.0);
  double f = 0.0;
  EXPECT_EQ(Minimise(undefined_beyond_three, x, f, lbfgs::lbfgs_parameter_t{}),
            lbfgs::LBFGS_CONVERGENCE);
  EXPECT_NEAR(x[0], std::log(2.0), 1e-4);
  // Undefined trial points must stay inside the line search and never be reported as an iterate.
  for (const double fx : undefined_beyond_three.values) EXPECT_TRUE(std::isfinite(fx));

  Objective undefined_at_start{[](const Eigen::VectorXd&, Eigen::VectorXd& g) {
    g.setZero();
    return std::numeric_limits<double>::infinity();
  }};
  EXPECT_EQ(Minimise(undefined_at_start, x, f, lbfgs::lbfgs_parameter_t{}),
            lbfgs::LBFGSERR_INVALID_FUNCVAL);
  // One call is enough to see the infinite start value; the zero gradient must not be mistaken for
  // convergence.
  EXPECT_EQ(undefined_at_start.evaluations, 1);
}

}  // namespace
