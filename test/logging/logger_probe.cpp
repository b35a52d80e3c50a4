// Child program of the logger tests: `logger_probe <scenario> [args]`.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vardek_machine/logger.h"

namespace {

void EachLevel() {
  VARDEK_DEBUG("debug line");
  VARDEK_INFO("info line");
  VARDEK_WARN("warn line");
  VARDEK_ERROR("error line");
}

void Count(int lines) {
  for (int i = 1; i <= lines; ++i) VARDEK_INFO("line {}", i);
}

void Threads(int threads, int lines) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, lines] {
      for (int i = 0; i < lines; ++i) VARDEK_INFO("thread {} message {}", t, i);
    });
  }
  for (auto& worker : workers) worker.join();
}

// Logs three lines and then reports the counter without advancing it.
void CounterOnly() {
  Count(3);
  std::printf("counter %u\n", vardek::Logger::Instance().GetCount(spdlog::level::trace));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  const int a = argc > 2 ? std::atoi(argv[2]) : 0;
  const int b = argc > 3 ? std::atoi(argv[3]) : 0;
  if (scenario == "levels") {
    EachLevel();
  } else if (scenario == "count") {
    Count(a);
  } else if (scenario == "threads") {
    Threads(a, b);
  } else if (scenario == "counter") {
    CounterOnly();
  } else {
    std::fprintf(stderr, "unknown scenario '%s'\n", scenario.c_str());
    return 2;
  }
  return 0;
}
