// The chassis tracker's QP (diagonal P, identity A, box bounds on every input of the
// horizon) through the QP solver with the tracker's settings, next to its closed-form
// optimum clamp(-q / P, l, u).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "osqp.h"

namespace {

using Clock = std::chrono::steady_clock;

// n = 3 * horizon variables with the tracker's weights and bounds.
struct TrackerQp {
  explicit TrackerQp(int n) : n(n) {
    // Weights and bounds repeat every three variables, so variable k belongs to input k % 3 of
    // step k / 3.
    const double input_weight[3] = {0.1, 0.1, 0.05};
    const double bound[3] = {1.0, 0.5, 1.0};
    for (int k = 0; k < n; ++k) {
      // OSQP minimises 1/2 x'Px + q'x, so a weight w on x squared enters P as 2w: 0.1 gives 0.2.
      p_x.push_back(2.0 * input_weight[k % 3]);
      // The remainder runs from 0 to 16, so q stays within -0.3 and 0.3. At k = 0 it is -0.3,
      // whose free optimum 0.3 / 0.2 = 1.5 lies beyond the bound 1.0, so some bounds do bind.
      q.push_back(0.3 * ((k * 7919) % 17 - 8) / 8.0);
      l.push_back(-bound[k % 3]);
      u.push_back(bound[k % 3]);
      ones.push_back(1.0);
      index.push_back(k);
      col_ptr.push_back(k);
    }
    // Compressed columns need n + 1 pointers; the last one is the count of stored entries, here n.
    col_ptr.push_back(n);
  }

  OSQPData Data() {
    data.n = n;
    data.m = n;
    // csc_matrix allocates just a header around these arrays, so this object must outlive the
    // returned data. P and A are both diagonal and share one index pattern.
    data.P = csc_matrix(n, n, n, p_x.data(), index.data(), col_ptr.data());
    data.A = csc_matrix(n, n, n, ones.data(), index.data(), col_ptr.data());
    data.q = q.data();
    data.l = l.data();
    data.u = u.data();
    return data;
  }

  void Release() {
    // Frees the headers alone; the vectors own the numbers.
    c_free(data.P);
    c_free(data.A);
  }

  int n;
  std::vector<c_float> p_x, q, l, u, ones;
  std::vector<c_int> index, col_ptr;
  OSQPData data{};
};

OSQPSettings TrackerSettings() {
  OSQPSettings settings;
  osqp_set_default_settings(&settings);
  settings.verbose = 0;
  settings.warm_start = 1;
  settings.max_iter = 1000;
  settings.eps_abs = 1e-6;
  settings.eps_rel = 1e-6;
  settings.rho = 0.1;
  return settings;
}

double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void BM_QpSetupAndSolve(benchmark::State& state) {
  TrackerQp qp(static_cast<int>(state.range(0)));
  OSQPData data = qp.Data();
  const OSQPSettings settings = TrackerSettings();
  double setup_us = 0.0, solve_us = 0.0;
  c_int iterations = 0;
  for (auto _ : state) {
    OSQPWorkspace* work = nullptr;
    const Clock::time_point start = Clock::now();
    if (osqp_setup(&work, &data, &settings) != 0) {
      state.SkipWithError("set-up failed");
      break;
    }
    // One reading ends the set-up and starts the solve; clean-up falls in neither sum.
    const Clock::time_point set_up = Clock::now();
    osqp_solve(work);
    solve_us += Microseconds(Clock::now() - set_up);
    setup_us += Microseconds(set_up - start);
    iterations = work->info->iter;
    benchmark::DoNotOptimize(work->solution->x[0]);
    osqp_cleanup(work);
  }
  qp.Release();
  state.counters["setup_us"] = benchmark::Counter(setup_us, benchmark::Counter::kAvgIterations);
  state.counters["solve_us"] = benchmark::Counter(solve_us, benchmark::Counter::kAvgIterations);
  state.counters["qp_iter"] = static_cast<double>(iterations);
}
BENCHMARK(BM_QpSetupAndSolve)->Arg(30)->Arg(60)->Arg(90)->Unit(benchmark::kMicrosecond);

void BM_ClosedFormClamp(benchmark::State& state) {
  TrackerQp qp(static_cast<int>(state.range(0)));
  std::vector<double> x(qp.q.size());
  for (auto _ : state) {
    for (std::size_t k = 0; k < x.size(); ++k) {
      // With diagonal P and identity A each variable stands alone, so clamping its free optimum is
      // exact: at k = 1, -0.225 / 0.2 = -1.125 becomes -0.5.
      const double unconstrained = -qp.q[k] / qp.p_x[k];
      x[k] = unconstrained < qp.l[k] ? qp.l[k] : unconstrained > qp.u[k] ? qp.u[k] : unconstrained;
    }
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ClosedFormClamp)->Arg(30)->Arg(60)->Arg(90)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
