// Heap allocations of a benchmark's timed loop. Linking allocation_counter.cpp replaces the
// program's operator new with one that counts.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

namespace bench_support {

// Allocations through operator new since the program started.
std::size_t AllocationCount();
// Those of the calling thread alone.
std::size_t ThreadAllocationCount();

// Reports the allocations made during its life as the counter "allocations", per iteration.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), before_(AllocationCount()) {}
  ~AllocationCounter() {
    const auto made = static_cast<double>(AllocationCount() - before_);
    state_.counters["allocations"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
  }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

 private:
  benchmark::State& state_;
  std::size_t before_;
};

}  // namespace bench_support
