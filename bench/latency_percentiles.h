// Latencies gathered in a benchmark, reported as counters in microseconds: the 50th and 99th
// percentiles and the number of samples as items processed, or a chosen set of quantiles.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class LatencyPercentiles {
 public:
  // Room for `count` samples, so that adding them allocates nothing.
  void Reserve(std::size_t count) { values_.reserve(count); }

  void Add(std::chrono::steady_clock::duration latency) {
    values_.push_back(std::chrono::duration<double, std::micro>(latency).count());
  }

  // Sets "<prefix>p50_us" and "<prefix>p99_us".
  void Report(benchmark::State& state, const std::string& prefix = "") {
    if (values_.empty()) return;
    state.counters[prefix + "p50_us"] = At(0.50);
    state.counters[prefix + "p99_us"] = At(0.99);
    state.SetItemsProcessed(static_cast<int64_t>(values_.size()));
  }

  // The tail of a latency: "<prefix>p50_us", "p90_us", "p99_us", "p99.9_us" and "max_us".
  void ReportTail(benchmark::State& state, const std::string& prefix) {
    ReportQuantiles(state, prefix,
                    {{"p50", 0.50}, {"p90", 0.90}, {"p99", 0.99}, {"p99.9", 0.999}, {"max", 1.0}});
  }

  // The spread of intervals: "<prefix>p1_us", "p50_us", "p99_us" and "max_us".
  void ReportSpread(benchmark::State& state, const std::string& prefix) {
    ReportQuantiles(state, prefix, {{"p1", 0.01}, {"p50", 0.50}, {"p99", 0.99}, {"max", 1.0}});
  }

  // The value below which a share `q` (0 to 1) of the samples lies; 0 without samples.
  double At(double q) {
    if (values_.empty()) return 0.0;
    std::sort(values_.begin(), values_.end());
    return values_[static_cast<std::size_t>(q * static_cast<double>(values_.size() - 1))];
  }

  std::size_t Count() const { return values_.size(); }

 private:
  void ReportQuantiles(benchmark::State& state, const std::string& prefix,
                       const std::vector<std::pair<std::string, double>>& quantiles) {
    if (values_.empty()) return;
    for (const auto& [name, q] : quantiles) state.counters[prefix + name + "_us"] = At(q);
  }

  std::vector<double> values_;
};
