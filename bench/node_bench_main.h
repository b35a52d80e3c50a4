// The main of the node's benchmarks: the node logs nothing on standard output, where its
// start-up and per-request lines would break up the report, then every benchmark runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "vardek_machine/logger.h"

inline int NodeBenchmarkMain(int argc, char** argv) {
  setenv("SPDLOG_STDOUT", "false", 1);
  setenv("SPDLOG_SYSTEMD", "false", 1);
  vardek::Logger::Instance();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
