// Extended Rosenbrock through the L-BFGS stand-in, next to liblbfgs called directly with
// the same memory, tolerance, limits and line search.
#include <benchmark/benchmark.h>

#include "lbfgs.hpp"
#include "liblbfgs_direct.h"
#include "rosenbrock.h"

namespace {

// Both benchmarks read these four values, so a change here reaches the two solvers alike.
constexpr int kMemory = 8;
constexpr double kEpsilon = 1e-5;
constexpr int kMaxIterations = 1000;
constexpr int kMaxLinesearch = 64;

double Evaluate(void*, const Eigen::VectorXd& x, Eigen::VectorXd& g) {
  return ExtendedRosenbrock(x.data(), g.data(), static_cast<int>(x.size()));
}

// Each call overwrites the counter behind `instance`, so after a solve it holds the number of the
// last iteration reported.
int Progress(void* instance, const Eigen::VectorXd&, const Eigen::VectorXd&, const double,
             const double, const int k, const int) {
  *static_cast<int*>(instance) = k;
  return 0;
}

void BM_StandIn(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  lbfgs::lbfgs_parameter_t param;
  param.mem_size = kMemory;
  param.g_epsilon = kEpsilon;
  // In liblbfgs a zero here means no stop on a slow decrease of f; it is that library's default,
  // which the direct run leaves in place.
  param.past = 0;
  param.max_iterations = kMaxIterations;
  param.max_linesearch = kMaxLinesearch;
  int iterations = 0;
  int status = 0;
  double f = 0.0;
  for (auto _ : state) {
    // The solver works on x in place, so every pass needs a fresh start point. Allocating and
    // filling it is timed here, as it is inside MinimiseRosenbrockDirectly.
    Eigen::VectorXd x(n);
    for (int k = 0; k < n; ++k) x[k] = RosenbrockStart(k);
    status = lbfgs::lbfgs_optimize(x, f, Evaluate, nullptr, Progress, &iterations, param);
    benchmark::DoNotOptimize(x.data());
  }
  // The counters describe the last pass only; each pass starts from the same point with the same
  // settings.
  state.counters["iterations"] = iterations;
  state.counters["status"] = status;
  state.counters["f"] = f;
}
BENCHMARK(BM_StandIn)->Arg(2)->Arg(30)->Unit(benchmark::kMicrosecond);

void BM_LiblbfgsDirect(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  DirectResult result{0, 0, 0.0};
  for (auto _ : state) {
    result = MinimiseRosenbrockDirectly(n, {kMemory, kEpsilon, kMaxIterations, kMaxLinesearch});
    benchmark::DoNotOptimize(result);
  }
  state.counters["iterations"] = result.iterations;
  state.counters["status"] = result.status;
  state.counters["f"] = result.f;
}
BENCHMARK(BM_LiblbfgsDirect)->Arg(2)->Arg(30)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
