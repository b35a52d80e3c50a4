// Cost of a log statement to its caller: dropped below the level, handed to the queue of a
// logger that writes into a null sink, and the same text through spdlog's own formatting call
// into a null sink on the caller's thread for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <spdlog/sinks/null_sink.h>

#include "vardek_machine/logger.h"

namespace {

void BM_StatementBelowLevel(benchmark::State& state) {
  for (auto _ : state) VARDEK_DEBUG("joint {} at {:.4f} rad", 3, 1.2345);
}
BENCHMARK(BM_StatementBelowLevel);

void BM_StatementIntoNullSink(benchmark::State& state) {
  for (auto _ : state) VARDEK_INFO("joint {} at {:.4f} rad", 3, 1.2345);
}
BENCHMARK(BM_StatementIntoNullSink);

void BM_SpdlogFormattedCall(benchmark::State& state) {
  auto logger =
      std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_pattern("%v");
  for (auto _ : state) logger->info("joint {} at {:.4f} rad", 3, 1.2345);
}
BENCHMARK(BM_SpdlogFormattedCall);

}  // namespace

int main(int argc, char** argv) {
  // The singleton writes nowhere but a null sink, at info level.
  setenv("SPDLOG_STDOUT", "false", 1);
  setenv("SPDLOG_SYSTEMD", "false", 1);
  setenv("SPDLOG_LEVEL", "info", 1);
  vardek::Logger::Instance().AddSink(std::make_shared<spdlog::sinks::null_sink_mt>());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
