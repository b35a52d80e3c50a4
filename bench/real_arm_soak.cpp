// The real-arm path's 1 kHz loop under a long trajectory goal: the driver program in a child
// process against the fake controller free-running at 1 kHz in this process, one goal through
// the node over DDS, once without force control (force type 2) and once with admittance on
// and the sensor streaming (force type 1). The reference, in the same run and driven by the
// same 1 kHz sender: a bare echo peer in a child process (udp_echo_peer: a 316-byte datagram
// in, 64 bytes out).
//
// Both once more beside other work (every core but one kept busy by spinning processes), without
// force control: the driver's figure against the bare echo's in the same conditions is the
// loop's own cost, whatever else the machine runs. Each driver run first takes the node's share
// of a core over a few seconds before its goal, while the fake streams state.
//
// Cycles from REAL_ARM_SOAK_CYCLES (100000 without it; the ctest run takes 2000 and leaves the
// runs beside other work to a run by hand: they would spin cores beside the other tests).
// Printed, never asserted, beside their goals: missed cycles no more than the bare echo's, a
// turnaround p99 within 1.5 times the bare p99, and at most 50 us of the node's CPU per cycle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "busy_cores.h"
#include "real_arm_fixture.h"
#include "soak_cycle_figures.h"
#include "support/child_process.h"
#include "support/occurrences.h"
#include "support/process_figures.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using real_arm_test::FollowJointTrajectory;
using real_arm_test::JointPositions;
using test_support::ProcessCpuSeconds;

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

// The node's share of a core between goals is taken over as long as the goal lasts, at most 5 s.
std::chrono::milliseconds IdleWindow() {
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(5),
                                             std::chrono::milliseconds(SoakCycles()));
}

// Set by the reference runs, idle and beside other work, and read by the driver runs.
struct BareFigures {
  double p99_us = 0.0;
  double missed = 0.0;
};
BareFigures bare_idle;
BareFigures bare_busy;

// Other work for the length of a run, when asked for.
std::unique_ptr<real_arm_test::BusyCores> OtherWork(bool busy, std::chrono::milliseconds lifetime) {
  if (!busy) return nullptr;
  return std::make_unique<real_arm_test::BusyCores>(real_arm_test::BusyCores::AllButOne(),
                                                    lifetime);
}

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

void PrintGoals(benchmark::State& state, double p99_us, const BareFigures& bare) {
  state.SetLabel(
      "goals: turnaround p99 <= 1.5 x bare p99; missed cycles <= bare's; node CPU <= 50 us/cycle, "
      "idle <= 10 %");
  if (bare.p99_us > 0.0) state.counters["turnaround_p99_over_bare_p99"] = p99_us / bare.p99_us;
  state.counters["bare_missed_cycles"] = bare.missed;
}

void RunBareEchoPeer(benchmark::State& state, bool busy) {
  const std::size_t cycles = SoakCycles();
  for (auto _ : state) {
    const auto work =
        OtherWork(busy, std::chrono::seconds(60) + std::chrono::milliseconds(cycles * 2));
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
    BareFigures& bare = busy ? bare_busy : bare_idle;
    bare.p99_us = ReportSoakCycles(state, "bare_", sender.commands(), sender.sentStatePackets());
    bare.missed = state.counters["bare_missed_cycles"];
  }
}

void RunDriverSoak(benchmark::State& state, int force_type, bool busy) {
  const std::size_t cycles = SoakCycles();
  const double seconds = static_cast<double>(cycles) / 1000.0;
  for (auto _ : state) {
    const auto work =
        OtherWork(busy, std::chrono::seconds(150) + std::chrono::milliseconds(cycles * 3));
    real_arm_test::RealArmSystem system(
        kStart, std::chrono::seconds(90) + std::chrono::seconds(static_cast<long>(2 * seconds)));
    if (!system.StartDriver()) {
      state.SkipWithError("the driver did not start");
      return;
    }
    // The driver between goals: its share of one core while the fake streams state.
    const auto idle_start = std::chrono::steady_clock::now();
    const double idle_cpu_before = ProcessCpuSeconds(system.driver().Pid());
    std::this_thread::sleep_for(IdleWindow());
    const std::chrono::duration<double> idle_time = std::chrono::steady_clock::now() - idle_start;
    state.counters["node_idle_cpu_percent"] =
        (ProcessCpuSeconds(system.driver().Pid()) - idle_cpu_before) * 100.0 / idle_time.count();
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
    PrintGoals(state, p99_us, busy ? bare_busy : bare_idle);
  }
}

void BM_BareEchoPeer(benchmark::State& state) { RunBareEchoPeer(state, false); }
void BM_DriverSoakWithoutForceControl(benchmark::State& state) { RunDriverSoak(state, 2, false); }
void BM_DriverSoakWithAdmittance(benchmark::State& state) { RunDriverSoak(state, 1, false); }
void BM_BareEchoPeerBesideOtherWork(benchmark::State& state) { RunBareEchoPeer(state, true); }
void BM_DriverSoakBesideOtherWork(benchmark::State& state) { RunDriverSoak(state, 2, true); }

}  // namespace

BENCHMARK(BM_BareEchoPeer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverSoakWithoutForceControl)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverSoakWithAdmittance)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareEchoPeerBesideOtherWork)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverSoakBesideOtherWork)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
