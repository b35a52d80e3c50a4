// The robot API's state reads against the fake arm streaming the six start-up fields (316-byte
// packets) at 1 kHz, beside the library's own calls on the same stream:
// - the real-arm machine's state read (updateRobotState(0) until 0, one updateRobotState(1 ms),
//   three getStateData into std::array<double, 6>) beside DataReceiver::updateOnce and getData;
// - with the stream paused: the three field reads alone and an update that finds nothing,
//   robot and receiver;
// - jointPos beside KService::get("sys.rt.jnt_pos").
// One robot and one subscription serve every benchmark. The allocations counter counts the
// whole program per iteration: while the stream runs it includes the fake's publishing thread,
// the same for the robot and the receiver; with the stream paused it is the reads' own.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "kelmon_sdk/robot.h"
#include "network/data_receiver.h"
#include "network/kservice.h"
#include "robot_impl/robot_impl.h"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kStartUpFields = {"pos_abc_m", "tau_m",     "q_m",
                                                 "dq_m",      "pos_vel_m", "pos_acc_m"};
const std::string kPose = "pos_abc_m";
const std::string kJoints = "q_m";
const std::string kTorques = "tau_m";

kelmon_test::FakeController::Options withRtPort() {
  kelmon_test::FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;  // any free port
  return options;
}

// A robot connected to the fake arm and subscribed to the start-up fields at 1 ms.
struct StreamingArm {
  StreamingArm() {
    arm.setJointState({{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {1, 2, 3, 4, 5, 6}, {-1, -2, -3, -4, -5, -6}});
    robot.connectToRobot(controller.address(), controller.libraryAddress());
    robot.startReceiveRobotState(1ms, kStartUpFields);
  }
  ~StreamingArm() { robot.stopReceiveRobotState(); }

  tarvo::BaseRobot::Impl& core() { return tarvo::internal::RobotAccess::impl(robot); }
  tarvo::DataReceiver& receiver() { return *core().receiver_; }

  test_support::TempWorkingDirectory directory;
  kelmon_test::FakeController controller{withRtPort()};
  kelmon_test::FakeArm arm{controller};
  tarvo::pavlinRobot robot;
};

struct Readings {
  std::array<double, 6> pose{};
  std::array<double, 6> joints{};
  std::array<double, 6> torques{};
};

void reportPacket(benchmark::State& state, StreamingArm& arm) {
  state.counters["bytes"] = static_cast<double>(arm.receiver().packetSize());
}

void robotStateRead(benchmark::State& state, StreamingArm& arm) {
  tarvo::pavlinRobot& robot = arm.robot;
  Readings readings;
  std::size_t fresh = 0;
  {
    const bench_support::AllocationCounter counter(state);
    for (auto _ : state) {
      while (robot.updateRobotState(0ns) != 0) {
      }
      if (robot.updateRobotState(1ms) != 0) {
        ++fresh;
        robot.getStateData(kPose, readings.pose);
        robot.getStateData(kJoints, readings.joints);
        robot.getStateData(kTorques, readings.torques);
      }
      benchmark::DoNotOptimize(readings);
    }
  }
  state.counters["fresh"] = benchmark::Counter(static_cast<double>(fresh),
                                               benchmark::Counter::kAvgIterations);
  reportPacket(state, arm);
}

void receiverStateRead(benchmark::State& state, StreamingArm& arm) {
  tarvo::DataReceiver& receiver = arm.receiver();
  Readings readings;
  std::size_t fresh = 0;
  {
    const bench_support::AllocationCounter counter(state);
    for (auto _ : state) {
      while (receiver.updateOnce(0ns) != 0) {
      }
      if (receiver.updateOnce(1ms) != 0) {
        ++fresh;
        receiver.getData(kPose, readings.pose);
        receiver.getData(kJoints, readings.joints);
        receiver.getData(kTorques, readings.torques);
      }
      benchmark::DoNotOptimize(readings);
    }
  }
  state.counters["fresh"] = benchmark::Counter(static_cast<double>(fresh),
                                               benchmark::Counter::kAvgIterations);
  reportPacket(state, arm);
}

// Stops the fake's publishing and drops what was queued; publishing again at the end.
class PausedStream {
 public:
  explicit PausedStream(StreamingArm& arm) : arm_(arm) {
    arm_.controller.stopPublishing();
    while (arm_.receiver().updateOnce(10ms) != 0) {
    }
  }
  ~PausedStream() { arm_.controller.startPublishing(); }
  PausedStream(const PausedStream&) = delete;
  PausedStream& operator=(const PausedStream&) = delete;

 private:
  StreamingArm& arm_;
};

void robotFieldReads(benchmark::State& state, StreamingArm& arm) {
  tarvo::pavlinRobot& robot = arm.robot;
  Readings readings;
  const PausedStream paused(arm);
  const bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    robot.getStateData(kPose, readings.pose);
    robot.getStateData(kJoints, readings.joints);
    robot.getStateData(kTorques, readings.torques);
    benchmark::DoNotOptimize(readings);
  }
}

void receiverFieldReads(benchmark::State& state, StreamingArm& arm) {
  tarvo::DataReceiver& receiver = arm.receiver();
  Readings readings;
  const PausedStream paused(arm);
  const bench_support::AllocationCounter counter(state);
  for (auto _ : state) {
    receiver.getData(kPose, readings.pose);
    receiver.getData(kJoints, readings.joints);
    receiver.getData(kTorques, readings.torques);
    benchmark::DoNotOptimize(readings);
  }
}

void robotEmptyUpdate(benchmark::State& state, StreamingArm& arm) {
  const PausedStream paused(arm);
  const bench_support::AllocationCounter counter(state);
  for (auto _ : state) benchmark::DoNotOptimize(arm.robot.updateRobotState(0ns));
}

void receiverEmptyUpdate(benchmark::State& state, StreamingArm& arm) {
  const PausedStream paused(arm);
  const bench_support::AllocationCounter counter(state);
  for (auto _ : state) benchmark::DoNotOptimize(arm.receiver().updateOnce(0ns));
}

void robotJointPos(benchmark::State& state, StreamingArm& arm) {
  std::error_code ec;
  for (auto _ : state) {
    benchmark::DoNotOptimize(arm.robot.jointPos(ec));
    if (ec) {
      state.SkipWithError("jointPos failed");
      break;
    }
  }
}

void serviceGetJointPositions(benchmark::State& state, StreamingArm& arm) {
  tarvo::KService& service = *arm.core().service_;
  std::error_code ec;
  for (auto _ : state) {
    Json::Value reply;
    service.get("sys.rt.jnt_pos", reply, ec);
    if (ec) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::unique_ptr<StreamingArm> arm;
  try {
    arm = std::make_unique<StreamingArm>();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cannot subscribe to the fake arm's stream: %s\n", error.what());
    return 1;
  }
  const struct {
    const char* name;
    void (*run)(benchmark::State&, StreamingArm&);
  } benchmarks[] = {
      {"BM_RobotMachineStateRead", robotStateRead},
      {"BM_ReceiverMachineStateRead", receiverStateRead},
      {"BM_RobotThreeFieldReads", robotFieldReads},
      {"BM_ReceiverThreeFieldReads", receiverFieldReads},
      {"BM_RobotEmptyUpdate", robotEmptyUpdate},
      {"BM_ReceiverEmptyUpdate", receiverEmptyUpdate},
      {"BM_RobotJointPos", robotJointPos},
      {"BM_ServiceGetJointPositions", serviceGetJointPositions},
  };
  for (const auto& entry : benchmarks) {
    benchmark::RegisterBenchmark(entry.name, [&arm, run = entry.run](benchmark::State& state) {
      run(state, *arm);
    })->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
