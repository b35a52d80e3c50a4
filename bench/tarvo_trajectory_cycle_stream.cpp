// One cycle of the real arm's streamed joint control, with no target waiting (the held command)
// and with one (taken from the single-slot queue and smoothed), its status handed over to a
// reader as in the trajectory's cycle. The loop's pause before each cycle is not part of the
// cycle and is left out; its length is printed in the context.
// The state read is a stand-in that fills the record as the machine's read of the loop's
// decoded state does, without a robot.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "tarvo_trajectory_cycle_status.h"
#include "vardek_machine/blocking_queue.h"
#include "vardek_machine/machine_centre/machine_base.h"
#include "vardek_machine/machine_centre/machine_tarvo_stream_cycle.h"

namespace {

using orvis::arm_control::machine::MachineBase;
using orvis::arm_control::machine::tarvo_machine::kStreamCyclePause;
using orvis::arm_control::machine::tarvo_machine::StreamCycle;
using orvis::utils::BlockingQueue;

const StreamCycle::Joints kBenchStart = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};

// The six streamed fields copied into the record, as the machine's state read fills it.
void ReadStreamState(MachineBase::Info& info) {
  static const std::array<double, 6> field = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
  info.time_stamp = 1.0;
  info.effort.valid = info.joint.valid = info.joint_vel.valid = true;
  info.effort.values.assign(field.begin(), field.end());
  info.joint.values.assign(field.begin(), field.end());
  info.joint_vel.values.assign(field.begin(), field.end());
  MachineBase::CatInfo& cat = info.cat_info;
  cat.valid = true;
  cat.position = {field[0], field[1], field[2]};
  cat.orientation = {field[3], field[4], field[5]};
  cat.linear_velocity = cat.linear_acceleration = cat.position;
  cat.angular_velocity = cat.angular_acceleration = cat.orientation;
}

// The machine's queues, and a cycle over them.
struct StreamBench {
  StreamBench()
      : cycle(StreamCycle::Machine{
                  [] { return false; },
                  [] { return false; },
                  [this](StreamCycle::Point& point) { return targets.TimedPop(point, 0.0); },
                  ReadStreamState,
                  [this](const MachineBase::Info& info) { statuses.Publish(info); },
                  [] { return std::uint64_t{0}; },
              },
              kBenchStart) {
    target.joint.assign(kBenchStart.begin(), kBenchStart.end());
    for (double& q : target.joint) q += 0.01;
  }

  BlockingQueue<StreamCycle::Point> targets{1};
  bench_support::LoopStatusReader statuses;
  StreamCycle::Point target;
  StreamCycle cycle;
};

void BM_StreamCycleNoTarget(benchmark::State& state) {
  StreamBench bench;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench.cycle());
  }
}

// The target's push belongs to the topic's thread: it is left out of the timing.
void BM_StreamCycleTargetWaiting(benchmark::State& state) {
  StreamBench bench;
  for (auto _ : state) {
    state.PauseTiming();
    bench.targets.Push(bench.target);
    state.ResumeTiming();
    benchmark::DoNotOptimize(bench.cycle());
  }
}

BENCHMARK(BM_StreamCycleNoTarget);
BENCHMARK(BM_StreamCycleTargetWaiting);

}  // namespace
