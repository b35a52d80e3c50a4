// Latency from a status sample to a reader's GetStatus(…, pop) on another thread, and the rate
// the status thread sustains when GetInfo answers at once, next to a bare capacity-1 queue
// hand-off paced the same way (push, then a 1 µs pause).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/fake_machine.h"
#include "vardek_machine/blocking_queue.h"

namespace {

using test_support::FakeMachine;
using Clock = std::chrono::steady_clock;

double NowSeconds() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Median, 99th percentile (µs) and the producer's rate (samples per second).
void Report(benchmark::State& state, std::vector<double>& latencies_s, long produced,
            Clock::duration elapsed) {
  if (latencies_s.empty()) return;
  std::sort(latencies_s.begin(), latencies_s.end());
  const auto at = [&](double fraction) {
    return latencies_s[static_cast<size_t>(fraction * (latencies_s.size() - 1))] * 1e6;
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["samples_per_s"] =
      static_cast<double>(produced) / std::chrono::duration<double>(elapsed).count();
}

void BM_MachineGetStatusPop(benchmark::State& state) {
  auto produced = std::make_shared<std::atomic<long>>(0);
  FakeMachine machine;
  machine.SetInfoSource(FakeMachine::Hook::GetInfo, [produced](FakeMachine::Info& info) {
    info.time_stamp = NowSeconds();
    ++*produced;
    return true;
  });
  if (!machine.Init(std::make_shared<test_support::FakeMachineConfig>())) {
    state.SkipWithError("machine did not start");
    return;
  }
  std::vector<double> latencies;
  FakeMachine::Info info;
  const long produced_before = *produced;
  const auto start = Clock::now();
  for (auto _ : state) {
    machine.GetStatus(info, 0.0, true);
    latencies.push_back(NowSeconds() - info.time_stamp);
  }
  Report(state, latencies, *produced - produced_before, Clock::now() - start);
}
BENCHMARK(BM_MachineGetStatusPop)->UseRealTime();

void BM_BareQueueHandOff(benchmark::State& state) {
  orvis::utils::BlockingQueue<double> queue(1);
  std::atomic<bool> stop{false};
  std::atomic<long> produced{0};
  std::thread producer([&] {
    while (!stop) {
      queue.Push(NowSeconds());
      ++produced;
      std::this_thread::sleep_for(std::chrono::microseconds(1));
    }
  });
  std::vector<double> latencies;
  const long produced_before = produced;
  const auto start = Clock::now();
  for (auto _ : state) {
    const double stamp = queue.Pop();
    latencies.push_back(NowSeconds() - stamp);
  }
  const auto elapsed = Clock::now() - start;
  stop = true;
  producer.join();
  Report(state, latencies, produced - produced_before, elapsed);
}
BENCHMARK(BM_BareQueueHandOff)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
