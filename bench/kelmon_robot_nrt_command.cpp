// Non-real-time moves against the fake arm, as the node makes each joint move: executeCommand
// of one MoveAbsJCommand (the move and "move.continue", two round trips) beside two bare
// KService::command round trips of the same requests; setMotionControlMode(NrtCommand) on a
// running queue (one operation-state read) beside one KService::get of "sys.state".
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "kelmon_sdk/robot.h"
#include "network/link_timeouts.h"
#include "robot_impl/robot_impl.h"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"

namespace {

const std::vector<double> kJoints = {0.1, -0.2, 0.3, 0.0, 0.5, -0.5};

kelmon_test::FakeController::Options withRtPort() {
  kelmon_test::FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;
  return options;
}

// A robot connected to the fake arm with the power on and moves that take no time; the logs go
// to a temporary working directory. Shared by the benchmarks of the run.
struct Arm {
  Arm() {
    arm.setMoveTime(std::chrono::milliseconds(0));
    try {
      robot.connectToRobot(controller.address(), controller.libraryAddress());
    } catch (...) {
      return;
    }
    std::error_code ec;
    robot.setPowerState(true, ec);
    if (!ec) robot.setMotionControlMode(tarvo::MotionControlMode::NrtCommand, ec);
    ready = !ec;
  }

  tarvo::KService& service() { return *tarvo::internal::RobotAccess::impl(robot).service_; }

  test_support::TempWorkingDirectory directory;
  kelmon_test::FakeController controller{withRtPort()};
  kelmon_test::FakeArm arm{controller};
  tarvo::pavlinRobot robot;
  bool ready = false;
};

Arm& arm() {
  static Arm shared;
  return shared;
}

void BM_RobotExecuteMoveAbsJ(benchmark::State& state) {
  Arm& link = arm();
  if (!link.ready) {
    state.SkipWithError("cannot reach the fake arm");
    return;
  }
  const tarvo::MoveAbsJCommand move(tarvo::JointPosition(kJoints), 200, -1);
  for (auto _ : state) {
    std::error_code ec;
    link.robot.executeCommand({move}, ec);
    if (ec) {
      state.SkipWithError("execute failed");
      break;
    }
  }
}
BENCHMARK(BM_RobotExecuteMoveAbsJ)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ServiceTwoCommands(benchmark::State& state) {
  Arm& link = arm();
  if (!link.ready) {
    state.SkipWithError("cannot reach the fake arm");
    return;
  }
  Json::Value move;
  for (const double joint : kJoints) move["point"].append(joint);
  move["traj"]["speed"] = 0.2;
  const auto wait = tarvo::internal::LinkTimeouts::current().request;
  for (auto _ : state) {
    Json::Value reply;
    std::error_code ec;
    link.service().command("move.j", move, reply, ec, wait);
    if (!ec) link.service().command("move.continue", Json::Value(), reply, ec, wait);
    if (ec) {
      state.SkipWithError("command failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ServiceTwoCommands)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RobotSwitchToQueue(benchmark::State& state) {
  Arm& link = arm();
  if (!link.ready) {
    state.SkipWithError("cannot reach the fake arm");
    return;
  }
  for (auto _ : state) {
    std::error_code ec;
    link.robot.setMotionControlMode(tarvo::MotionControlMode::NrtCommand, ec);
    if (ec) {
      state.SkipWithError("switch failed");
      break;
    }
  }
}
BENCHMARK(BM_RobotSwitchToQueue)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ServiceGetState(benchmark::State& state) {
  Arm& link = arm();
  if (!link.ready) {
    state.SkipWithError("cannot reach the fake arm");
    return;
  }
  for (auto _ : state) {
    Json::Value reply;
    std::error_code ec;
    link.service().get("sys.state", reply, ec);
    if (ec) {
      state.SkipWithError("get failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ServiceGetState)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
