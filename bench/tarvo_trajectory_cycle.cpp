// One call of the real arm's trajectory cycle, as the real-time loop makes it once per control
// cycle, its status handed over to a reader that takes each one as the status thread and the
// state publisher do (tarvo_trajectory_cycle_status.h):
// - Cycle/no_force: a trajectory without force control, the points handed out as planned;
// - Cycle/tool_force_filter: Cartesian force in the tool frame, admittance off, smoothing on;
// - Cycle/tool_force_admittance_filter: the same with one admittance step per cycle through
//   MachineBase::ForceControlCat on the arm's URDF (the scripted machine of the test fixtures,
//   its controller set up on a steady force sample), which logs 16 INFO lines a cycle;
// - Cycle/tool_force_admittance_filter_writer_stopped: the same while the logger's writer thread
//   is stopped for 5 ms at random moments, 2 to 20 ms apart (log_writer_stops.h): a cycle that
//   waited for the writer would show it in its worst case;
// - StatusQueuePushAfterPop: the status thread's push of a status into the single-slot status
//   queue that the state publisher has just emptied;
// - StreamCycleNoTarget, StreamCycleTargetWaiting: streamed joint control's cycle
//   (tarvo_trajectory_cycle_stream.cpp).
// The state record is a prepared copy (the loop has decoded it before the cycle), the arm
// following each command; the logger runs at its default level, its lines written to a file.
// "ended_early" counts motions that ended before their last point, "steps_failed" admittance
// steps without a correction, "dropped" the share of statuses a full hand-over dropped (its
// reader a whole ring behind the cycles run back to back), "allocations" the heap allocations of
// one cycle on the calling thread (the goal: none in the cycle without force control but for the
// command's own list of joints, which the client library's command type holds in a vector).
// The admittance rows give the tail of one cycle's time ("p50_us" to "max_us"), the last row the
// writer's stops as "writer_stops".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "admittance_bench_config.h"
#include "allocation_counter.h"
#include "latency_percentiles.h"
#include "log_file_sink.h"
#include "log_writer_stops.h"
#include "staged_prefix.h"
#include "support/fake_machine.h"
#include "support/fresh_status_feed.h"
#include "tarvo_trajectory_cycle_status.h"
#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/logger.h"
#include "vardek_machine/machine_centre/machine_tarvo_cycle.h"
#include "vardek_machine/machine_centre/machine_tarvo_stream_cycle.h"
#include "vardek_machine/utility/clock.h"

namespace {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::tarvo_machine::TrajectoryCycle;
using StatusQueue = orvis::utils::BlockingQueue<MachineBase::Info>;

constexpr int kPoints = 2000;
constexpr char kGoal[] = "goal: no-force cycle under 10 us";
const std::vector<double> kUpright = {0.0, 0.3, 1.05, 0.0, -0.7, 0.0};
constexpr double kWantedForce = 5.0;  // N along the tool's z

class ForceMachine : public test_support::FakeMachine {
 public:
  ~ForceMachine() override { StopStatusThreads(); }
  using MachineBase::PrepareForceControl;
};

// A record as the loop decodes it: joints, velocities, torques and the tool's pose.
MachineBase::Info State(const std::vector<double>& joints) {
  MachineBase::Info info;
  info.time_stamp = 1.0;
  info.joint.valid = info.joint_vel.valid = info.effort.valid = true;
  info.joint.values = joints;
  info.joint_vel.values.assign(6, 0.01);
  info.effort.values.assign(6, 2.0);
  info.cat_info.valid = true;
  return info;
}

// The sensor's zero drift, less `pushed` N along its z.
MachineBase::ForceTorque Sample(double pushed) {
  MachineBase::ForceTorque sample;
  sample.cat.valid = true;
  sample.cat.values = {0.3, -0.2, 0.6 - pushed, 0.01, -0.02, 0.02};
  return sample;
}

// Points near the upright pose, drifting slowly so that each step stays small.
MachineBase::Trajectories Trajectory(MachineBase::ForceType type) {
  MachineBase::Trajectories trajectory;
  trajectory.force_type = type;
  for (int k = 0; k < kPoints; ++k) {
    MachineBase::SingleTrajectoryPoint point;
    point.joint = kUpright;
    for (double& q : point.joint) q += 1e-5 * k;
    point.cat_force_torque = {0.0, 0.0, kWantedForce, 0.0, 0.0, 0.0};
    point.stiff = {500, 500};
    point.dumping = {100, 50};
    trajectory.points.push_back(std::move(point));
  }
  return trajectory;
}

// The scripted machine with its admittance controller set up at the upright pose; a sensor
// thread feeds samples while the set-up collects them. False when the set-up failed.
bool SetUpAdmittance(ForceMachine& machine) {
  if (!machine.Init(bench_support::AdmittanceBenchConfig())) return false;
  // The set-up takes only a fresh status.
  const test_support::FreshStatusFeed status(machine.second_status_queue_ptr_, State(kUpright));
  std::atomic<bool> prepared{false};
  std::thread sensor([&] {
    while (!prepared.load()) {
      machine.PutForceTorque(Sample(0.0));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  MachineBase::Trajectories first;
  first.points.resize(1);
  first.points[0].joint = kUpright;
  const bool ok = machine.PrepareForceControl(first);
  prepared.store(true);
  sensor.join();
  machine.PutForceTorque(Sample(kWantedForce));
  return ok;
}

void BM_Cycle(benchmark::State& state, MachineBase::ForceType type, bool admittance,
              bool writer_stopped) {
  ForceMachine machine;
  if (admittance && !SetUpAdmittance(machine)) {
    state.SkipWithError("the admittance set-up failed");
    return;
  }
  std::optional<bench_support::LogWriterStops> writer_stops;
  if (writer_stopped && !writer_stops.emplace().Found()) {
    state.SkipWithError("the logger's writer thread was not found");
    return;
  }
  LatencyPercentiles cycle_times;
  if (admittance) cycle_times.Reserve(std::size_t{1} << 18);
  const MachineBase::Trajectories trajectory = Trajectory(type);
  bench_support::LoopStatusReader statuses;
  MachineBase::Info decoded = State(kUpright);

  TrajectoryCycle::Machine hooks;
  hooks.e_stop = [] { return false; };
  hooks.canceled = [] { return false; };
  hooks.read_state = [&decoded](MachineBase::Info& info) { info = decoded; };
  hooks.publish = [&statuses](const MachineBase::Info& info) { statuses.Publish(info); };
  std::int64_t steps_failed = 0;
  hooks.admittance = [&](const MachineBase::Info& info, const MachineBase::CmdInfo& cmd,
                         std::vector<double>& joints) {
    const bool stepped = machine.ForceControlCat(info, cmd, joints);
    steps_failed += stepped ? 0 : 1;
    return stepped;
  };
  hooks.tool_id = [] { return 1; };
  hooks.timeout_cycles = [] { return std::uint64_t{0}; };
  hooks.now = [] { return orvis::arm_control::machine::utility::GetNow(); };

  TrajectoryCycle::Settings settings;
  settings.enable_admittance_control = admittance;
  settings.enable_filter = type == MachineBase::ForceType::cartesian_tool;
  std::optional<TrajectoryCycle> cycle;
  std::int64_t ended_early = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    if (!cycle || cycle->end() != TrajectoryCycle::End::none) {
      state.PauseTiming();
      if (cycle && cycle->end() != TrajectoryCycle::End::completed) ++ended_early;
      TrajectoryCycle::Joints start;
      std::copy(kUpright.begin(), kUpright.end(), start.begin());
      cycle.emplace(trajectory, settings, hooks, start);
      cycle->StartRateLog(hooks.now());
      state.ResumeTiming();
    }
    const std::size_t allocations_before = bench_support::ThreadAllocationCount();
    const auto cycle_start = std::chrono::steady_clock::now();
    tarvo::JointPosition command = (*cycle)();
    const auto cycle_time = std::chrono::steady_clock::now() - cycle_start;
    allocations += bench_support::ThreadAllocationCount() - allocations_before;
    if (admittance) cycle_times.Add(cycle_time);
    if (!command.isFinished()) decoded.joint.values = command.joints;  // the arm follows
    benchmark::DoNotOptimize(command);
  }
  state.counters["ended_early"] = static_cast<double>(ended_early);
  state.counters["dropped"] = benchmark::Counter(static_cast<double>(statuses.Dropped()),
                                                 benchmark::Counter::kAvgIterations);
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (admittance) {
    state.counters["steps_failed"] = static_cast<double>(steps_failed);
    cycle_times.ReportTail(state, "");
  }
  if (writer_stops) state.counters["writer_stops"] = static_cast<double>(writer_stops->Stops());
  if (type == MachineBase::ForceType::none) state.SetLabel(kGoal);
}
BENCHMARK_CAPTURE(BM_Cycle, no_force, MachineBase::ForceType::none, false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cycle, tool_force_filter, MachineBase::ForceType::cartesian_tool, false, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cycle, tool_force_admittance_filter, MachineBase::ForceType::cartesian_tool,
                  true, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cycle, tool_force_admittance_filter_writer_stopped,
                  MachineBase::ForceType::cartesian_tool, true, true)
    ->Unit(benchmark::kMicrosecond);

void BM_StatusQueuePushAfterPop(benchmark::State& state) {
  StatusQueue queue(1);
  const MachineBase::Info info = State(kUpright);
  MachineBase::Info published = State(kUpright);
  std::size_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    queue.TimedPop(published, 0.0);
    state.ResumeTiming();
    const std::size_t allocations_before = bench_support::ThreadAllocationCount();
    queue.Push(info);
    allocations += bench_support::ThreadAllocationCount() - allocations_before;
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StatusQueuePushAfterPop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Before the logger starts: the chain comes from the build tree.
  bench_support::UseStagedPrefix(VARDEK_STAGED_PREFIX);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext(
      "stream cycle pause, not included",
      std::to_string(orvis::arm_control::machine::tarvo_machine::kStreamCyclePause.count()) +
          " us per cycle");

  {
    const bench_support::LogFileSink log_file("tarvo_trajectory_cycle");
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
