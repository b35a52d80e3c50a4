// main() of the benchmarks that run the driver node: its start-up lines and a silent sensor's
// failed reads would break up the report, so the node's log stays off standard output.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "vardek_machine/logger.h"

inline int RunNodeBenchmarks(int argc, char** argv) {
  setenv("SPDLOG_STDOUT", "false", 1);
  setenv("SPDLOG_SYSTEMD", "false", 1);
  vardek::Logger::Instance();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
