// Inter-process round trip of a six-joint JointState over the DDS transport on loopback: this
// process publishes "/bench_ping", an echo child of the same program republishes it on
// "/bench_pong" from its subscription callback, and the benchmark's thread spins its own
// executor until the echo has come back through its subscription. p50_us and p99_us are the
// round trips, "allocations" what this process allocates per round trip (one publish and one
// delivery), "publish_allocations" the part of them made while publish() runs. The reference,
// in the same run, is what the DDS library's own ddsperf ping/pong measures between two
// processes with the same configuration; the last lines set the two side by side.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "latency_percentiles.h"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "six_joint_state.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sensor_msgs::msg::JointState;

// The frame of the messages that find out whether the echo is there.
constexpr char kProbe[] = "probe";
// Each percentile is to stay within this factor of ddsperf's.
constexpr double kGoalRatio = 1.5;

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};

// The round trip's percentiles of the last benchmark run.
std::optional<Percentiles> measured;

// A domain of this run's own, unless ROS_DOMAIN_ID names one.
void ChooseDomain() {
  if (std::getenv("ROS_DOMAIN_ID") == nullptr) {
    setenv("ROS_DOMAIN_ID", std::to_string(150 + getpid() % 80).c_str(), 1);
  }
}

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

int Echo() {
  rclcpp::init(0, nullptr);
  auto node = std::make_shared<rclcpp::Node>("bench_echo");
  auto pong = node->create_publisher<JointState>("/bench_pong", 10);
  auto ping = node->create_subscription<JointState>(
      "/bench_ping", 10, [&](JointState::ConstSharedPtr m) { pong->publish(*m); });
  rclcpp::spin(node);  // until SIGTERM
  rclcpp::shutdown();
  return 0;
}

// Runs callbacks of `executor` on this thread until `done` or `deadline`; false on the latter.
bool SpinUntil(rclcpp::Executor& executor, const std::function<bool()>& done,
               Clock::time_point deadline) {
  while (!done()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    executor.spin_once(deadline - now);
  }
  return true;
}

void BM_DdsJointStateRoundTrip(benchmark::State& state) {
  rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  const pid_t echo = Spawn({"/proc/self/exe", "echo"});
  {
    auto node = std::make_shared<rclcpp::Node>("bench");
    uint64_t received = 0;
    bool probed = false;
    auto on_echo = [&](JointState::ConstSharedPtr echo) {
      if (echo->header.frame_id == kProbe) {
        probed = true;
      } else {
        ++received;
      }
    };
    auto pong = node->create_subscription<JointState>("/bench_pong", 10, on_echo);
    auto ping = node->create_publisher<JointState>("/bench_ping", 10);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    // Matched on this side promises nothing of the echo's: probes go round until one is
    // echoed.
    JointState probe = SixJoints();
    probe.header.frame_id = kProbe;
    const auto was_probed = [&] { return probed; };
    const auto ready_by = Clock::now() + 20s;
    while (!probed && Clock::now() < ready_by) {
      if (ping->get_subscription_count() > 0) ping->publish(probe);
      SpinUntil(executor, was_probed, Clock::now() + 20ms);
    }
    const JointState message = SixJoints();
    LatencyPercentiles latencies;
    {
      bench_support::AllocationCounter allocations(state);
      uint64_t sent = 0;
      std::size_t publish_allocations = 0;
      const auto echoed = [&] { return received >= sent; };
      for (auto _ : state) {
        const auto start = Clock::now();
        const std::size_t allocated_before = bench_support::AllocationCount();
        ping->publish(message);
        publish_allocations += bench_support::AllocationCount() - allocated_before;
        ++sent;
        if (!SpinUntil(executor, echoed, start + 1s)) {
          state.SkipWithError("no echo within a second");
          break;
        }
        latencies.Add(Clock::now() - start);
      }
      state.counters["publish_allocations"] = benchmark::Counter(
          static_cast<double>(publish_allocations), benchmark::Counter::kAvgIterations);
    }
    latencies.Report(state);
    measured = Percentiles{latencies.At(0.50), latencies.At(0.99)};
  }
  Stop(echo);
  rclcpp::shutdown();
}
BENCHMARK(BM_DdsJointStateRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The value after `label` in a ddsperf latency line ("... 50% 20.1us ..."), if there.
std::optional<double> Field(const char* line, const char* label) {
  const char* at = std::strstr(line, label);
  if (at == nullptr) return std::nullopt;
  return std::strtod(at + std::strlen(label), nullptr);
}

// ddsperf's own ping/pong between two processes, for two seconds; its latency lines are
// printed as they come, the percentiles of the last one returned.
std::optional<Percentiles> RunDdsperfReference() {
  const std::string domain = std::getenv("ROS_DOMAIN_ID");
  const pid_t pong = Spawn({"ddsperf", "-D", "4", "-i", domain, "pong"});
  const std::string command = "ddsperf -D 2 -i " + domain + " ping size 200 2>&1";
  std::optional<Percentiles> reference;
  FILE* ping = popen(command.c_str(), "r");
  if (ping == nullptr) {
    std::printf("ddsperf reference: not run\n");
  } else {
    char line[512];
    while (std::fgets(line, sizeof(line), ping) != nullptr) {
      if (std::strstr(line, "mean") == nullptr) continue;
      std::printf("ddsperf reference: %s", line);
      const auto p50 = Field(line, " 50% ");
      const auto p99 = Field(line, " 99% ");
      if (p50 && p99) reference = Percentiles{*p50, *p99};
    }
    pclose(ping);
  }
  Stop(pong);
  return reference;
}

void PrintAgainstReference(const char* name, double value, double reference) {
  std::printf("round trip %s %.1f us, ddsperf %.1f us: %.2fx (goal at most %.1fx)\n", name, value,
              reference, value / reference, kGoalRatio);
}

}  // namespace

int main(int argc, char** argv) {
  ChooseDomain();
  if (argc > 1 && std::strcmp(argv[1], "echo") == 0) return Echo();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::optional<Percentiles> reference = RunDdsperfReference();
  if (measured && reference) {
    PrintAgainstReference("p50", measured->p50_us, reference->p50_us);
    PrintAgainstReference("p99", measured->p99_us, reference->p99_us);
  }
  return 0;
}
