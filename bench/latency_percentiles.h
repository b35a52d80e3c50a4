// Latencies gathered in a benchmark, reported as counters: the 50th and 99th percentiles in
// microseconds, and the number of samples as items processed.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class LatencyPercentiles {
 public:
  void Add(std::chrono::steady_clock::duration latency) {
    values_.push_back(std::chrono::duration<double, std::micro>(latency).count());
  }

  // Sets "<prefix>p50_us" and "<prefix>p99_us".
  void Report(benchmark::State& state, const std::string& prefix = "") {
    if (values_.empty()) return;
    std::sort(values_.begin(), values_.end());
    auto at = [&](double q) {
      return values_[static_cast<std::size_t>(q * static_cast<double>(values_.size() - 1))];
    };
    state.counters[prefix + "p50_us"] = at(0.50);
    state.counters[prefix + "p99_us"] = at(0.99);
    state.SetItemsProcessed(static_cast<int64_t>(values_.size()));
  }

 private:
  std::vector<double> values_;
};
