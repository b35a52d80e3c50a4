// The real-arm path's 1 kHz loop under a long trajectory goal: the driver program in a child
// process against the fake controller free-running at 1 kHz in this process, one goal through
// the node over DDS, once without force control (force type 2) and once with admittance on
// and the sensor streaming (force type 1). The reference, in the same run and driven by the
// same 1 kHz sender: a bare echo peer in a child process (udp_echo_peer: a 316-byte datagram
// in, 64 bytes out).
//
// Cycles from REAL_ARM_SOAK_CYCLES (100000 without it; the ctest run takes 2000). Printed,
// never asserted: the goals of 0 missed cycles, and a turnaround p99 within 1.5 times the bare
// p99 and under 50 us.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "real_arm_fixture.h"
#include "soak_cycle_figures.h"
#include "support/child_process.h"
#include "support/occurrences.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using real_arm_test::FollowJointTrajectory;
using real_arm_test::JointPositions;

const JointPositions kStart = {0.1, -0.3, 0.4, -0.2, 0.5, 0.0};
constexpr double kAmplitude = 0.4;  // rad, every joint
constexpr double kPeriod = 4.0;     // s, out and back
constexpr double kPointSpacing = 0.05;
// The reference's datagrams are as long as the driver's state packets.
constexpr std::size_t kStatePacketBytes = 316;
constexpr std::size_t kStatePacketHead = 8 + 20;  // "ts" and the error flags

std::size_t SoakCycles() {
  const char* text = std::getenv("REAL_ARM_SOAK_CYCLES");
  const long cycles = text != nullptr ? std::atol(text) : 0;
  return cycles > 0 ? static_cast<std::size_t>(cycles) : 100000;
}

// Set by the reference run, read by the driver runs.
double bare_p99_us = 0.0;

// Every joint out by kAmplitude and back, once per kPeriod, at rest at both ends; one point
// about every kPointSpacing. Force type 1 gives each point a wrench along z, stiffness and damping.
FollowJointTrajectory::Goal SoakGoal(double seconds, int force_type) {
  FollowJointTrajectory::Goal goal;
  goal.trajectory.joint_names = real_arm_test::kJointNames;
  goal.trajectory.header.frame_id = "force_paras:\n  force_type: " + std::to_string(force_type);
  const auto points =
      static_cast<std::size_t>(std::max(1L, std::lround(seconds / kPointSpacing))) + 1;
  for (std::size_t k = 0; k < points; ++k) {
    const double time = seconds * static_cast<double>(k) / static_cast<double>(points - 1);
    trajectory_msgs::msg::JointTrajectoryPoint point;
    const double offset = kAmplitude * 0.5 * (1.0 - std::cos(2.0 * M_PI * time / kPeriod));
    for (const double start : kStart) point.positions.push_back(start + offset);
    if (force_type == 1) point.effort = {0, 0, 1, 0, 0, 0, 200, 300, 80, 90};
    point.time_from_start.sec = static_cast<int32_t>(std::floor(time));
    point.time_from_start.nanosec =
        static_cast<uint32_t>(std::lround((time - std::floor(time)) * 1e9)) % 1000000000u;
    goal.trajectory.points.push_back(std::move(point));
  }
  return goal;
}

// The CPU time of every thread of process `pid` so far, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* directory = opendir(tasks.c_str());
  if (directory == nullptr) return 0.0;
  double nanoseconds = 0.0;
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    double on_cpu = 0.0;
    if (schedstat >> on_cpu) nanoseconds += on_cpu;
  }
  closedir(directory);
  return nanoseconds * 1e-9;
}

// The texts of the driver's ERROR lines, each once, in the order they first came.
std::string DistinctErrors(const std::string& log) {
  constexpr char kError[] = "[ERROR] ";
  std::set<std::string> seen;
  std::string errors;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(kError);
    if (at == std::string::npos) continue;
    const std::string text = line.substr(at + sizeof(kError) - 1);
    if (seen.insert(text).second) errors += text + "\n";
  }
  return errors;
}

void PrintGoals(benchmark::State& state, double p99_us) {
  state.SetLabel("goals: 0 missed cycles; turnaround p99 <= 1.5 x bare p99 and < 50 us");
  if (bare_p99_us > 0.0) state.counters["turnaround_p99_over_bare_p99"] = p99_us / bare_p99_us;
}

void BM_BareEchoPeer(benchmark::State& state) {
  const std::size_t cycles = SoakCycles();
  for (auto _ : state) {
    kelmon_test::FakeController sender;
    std::mutex mutex;
    std::string output;
    std::atomic<bool> stop{false};
    test_support::ChildOptions options;
    options.timeout = std::chrono::seconds(60) + std::chrono::milliseconds(cycles * 2);
    options.interrupt_when = [&stop] { return stop.load(); };
    options.on_output = [&](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      output += text;
    };
    auto peer = std::async(std::launch::async, [&] {
      return test_support::RunChild(
          UDP_ECHO_PEER,
          {sender.libraryAddress(), sender.address(), std::to_string(sender.udpCommandPort())},
          options);
    });
    unsigned port = 0;
    test_support::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return std::sscanf(output.c_str(), "port %u", &port) == 1;
    });
    if (port == 0) {
      stop = true;
      peer.get();
      state.SkipWithError("the echo peer did not start");
      return;
    }
    kelmon_test::Publication publication;
    publication.period = real_arm_test::kStatePeriod;
    sender.setPublication(publication);
    sender.setStateField("padding", std::string(kStatePacketBytes - kStatePacketHead, '\0'));
    sender.setStateDestination(static_cast<unsigned short>(port));
    sender.startPublishing();
    const bool answered =
        sender.waitForCommands(cycles, std::chrono::milliseconds(cycles * 2) + 10s);
    sender.stopPublishing();
    stop = true;
    peer.get();
    if (!answered) {
      state.SkipWithError("the echo peer stopped answering");
      return;
    }
    bare_p99_us = ReportSoakCycles(state, "bare_", sender.commands(), sender.sentStatePackets());
  }
}

void RunDriverSoak(benchmark::State& state, int force_type) {
  const std::size_t cycles = SoakCycles();
  const double seconds = static_cast<double>(cycles) / 1000.0;
  for (auto _ : state) {
    real_arm_test::RealArmSystem system(
        kStart, std::chrono::seconds(90) + std::chrono::seconds(static_cast<long>(2 * seconds)));
    if (!system.StartDriver()) {
      state.SkipWithError("the driver did not start");
      return;
    }
    const std::size_t motions_before = system.controller().Motions().size();
    const double cpu_before = ProcessCpuSeconds(system.driver().Pid());
    const std::shared_ptr<real_arm_test::GoalRun> run =
        system.client().SendGoal(SoakGoal(seconds, force_type));
    const auto result = run->WaitResult(std::chrono::milliseconds(cycles * 2) + 60s);
    const double cpu_after = ProcessCpuSeconds(system.driver().Pid());
    const auto motions = system.controller().Motions();
    const std::vector<kelmon_test::SentStatePacket> packets = system.fake().sentStatePackets();
    const test_support::ChildResult driver = system.StopDriver();
    const bool succeeded = result && result->code == rclcpp_action::ResultCode::SUCCEEDED;
    const std::size_t attempts = test_support::Occurrences(driver.out, "arm move it first move j");
    if (!succeeded || attempts != 1) {
      std::fprintf(stderr, "the driver's errors:\n%s", DistinctErrors(driver.out).c_str());
    }
    if (!succeeded) {
      state.SkipWithError("the soak goal did not succeed");
      return;
    }
    // Only the first attempt's trajectory is measured.
    state.counters["attempts"] = static_cast<double>(attempts);
    // The attempt's first motion moves to the first point; the trajectory is the next.
    if (motions.size() < motions_before + 2) {
      state.SkipWithError("no trajectory motion");
      return;
    }
    const auto& trajectory = motions[motions_before + 1];
    const double p99_us = ReportSoakCycles(state, "", trajectory, packets);
    state.counters["node_cpu_per_cycle_us"] =
        (cpu_after - cpu_before) * 1e6 /
        static_cast<double>(std::max<std::size_t>(trajectory.size(), 1));
    PrintGoals(state, p99_us);
  }
}

void BM_DriverSoakWithoutForceControl(benchmark::State& state) { RunDriverSoak(state, 2); }
void BM_DriverSoakWithAdmittance(benchmark::State& state) { RunDriverSoak(state, 1); }

}  // namespace

BENCHMARK(BM_BareEchoPeer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverSoakWithoutForceControl)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverSoakWithAdmittance)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
