/*
 * Checks the CPU time figure against a known amount of work done in a thread that is already gone,
 * and its failure for a process that /proc does not list.
 */
#include "support/process_figures.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST(ProcessCpuSeconds, KeepsTheTimeOfAThreadThatHasEnded) {
  constexpr double kBurnt = 0.2;
  const double before = test_support::ProcessCpuSeconds(getpid());
  std::thread([&] {
    // Measured on the thread's own CPU clock, so time spent preempted on a loaded machine does not
    // count as burnt.
    const double start = ThreadCpuSeconds();
    while (ThreadCpuSeconds() - start < kBurnt) {
    }
  }).join();
  // Clock ticks round the figure down a little.
  EXPECT_GE(test_support::ProcessCpuSeconds(getpid()) - before, kBurnt - 0.05);
}

TEST(ProcessCpuSeconds, FailsWhereProcDoesNotTell) {
  EXPECT_THROW(test_support::ProcessCpuSeconds(0), std::runtime_error);
}

}  // namespace
