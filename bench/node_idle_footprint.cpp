// The driver program on the simulated arm while it waits for goals, as its own process over DDS
// on loopback, its log on a pipe to this process: its share of one core, its log lines a second
// and its write calls a second, from /proc, over NODE_IDLE_SECONDS (20 without it; the ctest run
// takes 2) from a second after its start-up. Printed, never asserted, beside their goals: at
// most 5 % of a core and 1100 lines a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/node_sandbox.h"
#include "support/process_figures.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

constexpr char kReadyLine[] = "Trajectory visualizer initialized successfully";
// The start-up's last work (the first status, the first samples) stays out of the window.
constexpr auto kSettle = 1s;

std::chrono::seconds Window() {
  const char* text = std::getenv("NODE_IDLE_SECONDS");
  const long seconds = text != nullptr ? std::atol(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 20);
}

// Counts the lines of the child's standard output, and whether the ready line came.
class OutputWatch {
 public:
  void Take(const std::string& text) {
    lines_ += static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    if (ready_) return;
    tail_ += text;
    if (tail_.find(kReadyLine) != std::string::npos) ready_ = true;
    const std::size_t keep = sizeof(kReadyLine);
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
  }
  long Lines() const { return lines_; }
  bool Ready() const { return ready_; }

 private:
  std::atomic<long> lines_{0};
  std::atomic<bool> ready_{false};
  std::string tail_;  // the child's thread only
};

struct Sample {
  std::chrono::steady_clock::time_point time;
  double cpu_seconds;
  long lines;
  long write_calls;
};

Sample TakeSample(pid_t pid, const OutputWatch& output) {
  return {std::chrono::steady_clock::now(), test_support::ProcessCpuSeconds(pid), output.Lines(),
          test_support::ProcessWriteCalls(pid)};
}

void BM_NodeIdleOnTheSimulatedArm(benchmark::State& state) {
  const std::chrono::seconds window = Window();
  for (auto _ : state) {
    test_support::NodeSandbox sandbox;
    OutputWatch output;
    std::atomic<pid_t> pid{0};
    std::atomic<bool> stop{false};
    test_support::ChildOptions options;
    options.environment = sandbox.ChildEnvironment();
    options.environment["SPDLOG_STDOUT"] = "true";
    options.environment["SPDLOG_SYSTEMD"] = "false";
    options.environment["SPDLOG_LEVEL"] = "info";
    options.environment["ROS2_COMPAT_TRANSPORT"] = std::nullopt;
    options.environment["CYCLONEDDS_URI"] = std::string("file://") + VARDEK_DDS_CONFIG;
    // A domain of this run's own, unless ROS_DOMAIN_ID names one.
    if (std::getenv("ROS_DOMAIN_ID") == nullptr) {
      options.environment["ROS_DOMAIN_ID"] = std::to_string(100 + getpid() % 50);
    }
    options.timeout = window + 180s;
    options.interrupt_when = [&stop] { return stop.load(); };
    options.on_started = [&pid](pid_t started) { pid = started; };
    options.on_output = [&output](const std::string& text) { output.Take(text); };
    auto node = std::async(std::launch::async, [&] {
      return test_support::RunChild(VARDEK_NODE_PROGRAM, sandbox.NodeArguments(), options);
    });
    if (!test_support::WaitUntil([&] { return output.Ready(); }, 120s)) {
      stop = true;
      node.get();
      state.SkipWithError("the node did not start");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    const Sample before = TakeSample(pid, output);
    std::this_thread::sleep_for(window);
    const Sample after = TakeSample(pid, output);
    stop = true;
    const test_support::ChildResult result = node.get();
    if (result.exit_code != 0) {
      state.SkipWithError("the node did not end cleanly");
      return;
    }
    const double seconds = std::chrono::duration<double>(after.time - before.time).count();
    state.counters["cpu_percent_of_a_core"] =
        (after.cpu_seconds - before.cpu_seconds) * 100.0 / seconds;
    state.counters["log_lines_per_s"] = static_cast<double>(after.lines - before.lines) / seconds;
    state.counters["write_calls_per_s"] =
        static_cast<double>(after.write_calls - before.write_calls) / seconds;
    state.SetLabel("goals: <= 5 % of a core, <= 1100 log lines/s");
  }
}

}  // namespace

BENCHMARK(BM_NodeIdleOnTheSimulatedArm)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
