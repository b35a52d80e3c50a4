// Hand-off latency of a capacity-1 queue between two threads, and TimedPop hit and miss.
#include <benchmark/benchmark.h>

#include <thread>

#include "vardek_machine/blocking_queue.h"

namespace {

using orvis::utils::BlockingQueue;

// One round trip: this thread pushes, an echo thread pops and answers on a second queue.
void BM_CapacityOneRoundTrip(benchmark::State& state) {
  BlockingQueue<int> request(1);
  BlockingQueue<int> reply(1);
  std::thread echo([&] {
    for (int value = request.Pop(); value >= 0; value = request.Pop()) reply.Push(value);
  });
  int sequence = 0;
  for (auto _ : state) {
    request.Push(sequence++);
    benchmark::DoNotOptimize(reply.Pop());
  }
  request.Push(-1);
  echo.join();
}
BENCHMARK(BM_CapacityOneRoundTrip)->UseRealTime();

void BM_TimedPopHit(benchmark::State& state) {
  BlockingQueue<int> queue(1);
  int out = 0;
  for (auto _ : state) {
    queue.Push(1);
    benchmark::DoNotOptimize(queue.TimedPop(out, 0.001));
  }
}
BENCHMARK(BM_TimedPopHit);

void BM_TimedPopMiss(benchmark::State& state) {
  BlockingQueue<int> queue(1);
  int out = 0;
  for (auto _ : state) benchmark::DoNotOptimize(queue.TimedPop(out, 0.001));
}
BENCHMARK(BM_TimedPopMiss)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
