// Inter-process round trip of a six-joint JointState over the DDS transport on loopback: this
// process publishes "/bench_ping", an echo child of the same program republishes it on
// "/bench_pong", p50_us and p99_us are the round trips. The reference, in the same run, is
// what the DDS library's own ddsperf ping/pong measures between two processes with the same
// configuration; its latency lines are printed as they come.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "latency_percentiles.h"
#include "rclcpp/rclcpp.hpp"
#include "sensor_msgs/msg/joint_state.hpp"
#include "six_joint_state.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using sensor_msgs::msg::JointState;

// The frame of the messages that find out whether the echo is there.
constexpr char kProbe[] = "probe";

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

void BM_DdsJointStateRoundTrip(benchmark::State& state) {
  rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
  const pid_t echo = Spawn({"/proc/self/exe", "echo"});
  {
    auto node = std::make_shared<rclcpp::Node>("bench");
    std::mutex mutex;
    std::condition_variable answered;
    uint64_t received = 0;
    bool probed = false;
    auto on_echo = [&](JointState::ConstSharedPtr echo) {
      std::lock_guard<std::mutex> lock(mutex);
      if (echo->header.frame_id == kProbe) {
        probed = true;
      } else {
        ++received;
      }
      answered.notify_one();
    };
    auto pong = node->create_subscription<JointState>("/bench_pong", 10, on_echo);
    auto ping = node->create_publisher<JointState>("/bench_ping", 10);
    rclcpp::executors::SingleThreadedExecutor executor;
    executor.add_node(node);
    std::thread spinner([&] { executor.spin(); });
    // Matched on this side promises nothing of the echo's: probes go round until one is
    // echoed.
    JointState probe = SixJoints();
    probe.header.frame_id = kProbe;
    const auto ready_by = std::chrono::steady_clock::now() + 20s;
    for (bool ready = false; !ready && std::chrono::steady_clock::now() < ready_by;) {
      if (ping->get_subscription_count() > 0) ping->publish(probe);
      std::unique_lock<std::mutex> lock(mutex);
      ready = answered.wait_for(lock, 20ms, [&] { return probed; });
    }
    const JointState message = SixJoints();
    LatencyPercentiles latencies;
    uint64_t sent = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      ping->publish(message);
      ++sent;
      std::unique_lock<std::mutex> lock(mutex);
      if (!answered.wait_for(lock, 1s, [&] { return received >= sent; })) {
        state.SkipWithError("no echo within a second");
        break;
      }
      latencies.Add(std::chrono::steady_clock::now() - start);
    }
    latencies.Report(state);
    executor.cancel();
    spinner.join();
  }
  Stop(echo);
  rclcpp::shutdown();
}
BENCHMARK(BM_DdsJointStateRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ddsperf's own ping/pong between two processes, for two seconds.
void RunDdsperfReference() {
  const std::string domain = std::getenv("ROS_DOMAIN_ID");
  const pid_t pong = Spawn({"ddsperf", "-D", "4", "-i", domain, "pong"});
  const std::string command = "ddsperf -D 2 -i " + domain + " ping size 200 2>&1";
  FILE* ping = popen(command.c_str(), "r");
  if (ping == nullptr) {
    std::printf("ddsperf reference: not run\n");
  } else {
    char line[512];
    while (std::fgets(line, sizeof(line), ping) != nullptr) {
      if (std::strstr(line, "mean") != nullptr) std::printf("ddsperf reference: %s", line);
    }
    pclose(ping);
  }
  Stop(pong);
}

}  // namespace

int main(int argc, char** argv) {
  ChooseDomain();
  if (argc > 1 && std::strcmp(argv[1], "echo") == 0) return Echo();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RunDdsperfReference();
  return 0;
}
