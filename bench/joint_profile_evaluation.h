// One evaluation of a seven-joint profile per iteration, the profile time stepping by one
// control cycle through the whole move and starting again. Shared by the benchmarks that put
// other per-cycle work beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <array>

#include "allocation_counter.h"
#include "kelmon_sdk/motion_generator.h"

namespace bench_support {

inline void JointProfileEvaluation(benchmark::State& state) {
  constexpr double kCycle = 0.001;
  tarvo::JointMotionGenerator generator(1.0, {1.0, -0.5, 0.3, 0.8, -1.2, 0.4, 0.0});
  generator.calculateSynchronizedValues({});
  const double duration = generator.getTime();
  std::array<double, 7> offsets{};
  double t = 0;
  AllocationCounter counter(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(generator.calculateDesiredValues(t, offsets));
    benchmark::DoNotOptimize(offsets);
    t = t + kCycle > duration ? 0 : t + kCycle;
  }
}

}  // namespace bench_support
