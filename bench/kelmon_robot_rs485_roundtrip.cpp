// One tool frame on the RS485 bus against the fake arm's device, as the node polls its gripper
// servo: BaseCobot::DRRS485SendData of an 8-byte frame with a 15-byte answer, and as reference
// KService::command("modbusRTU.data.rw") with the same payload on the robot's own link.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kelmon_sdk/robot.h"
#include "network/link_timeouts.h"
#include "robot_impl/robot_impl.h"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kFrame{0x01, 0x03, 0x00, 0x10, 0x00, 0x05, 0x85, 0xC9};
constexpr std::size_t kAnswerBytes = 15;

kelmon_test::FakeController::Options withRtPort() {
  kelmon_test::FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;
  return options;
}

// A robot connected to the fake arm, the tool powered at 24 V on the bus; the logs go to a
// temporary working directory. Shared by both benchmarks of the run.
struct Bus {
  Bus() {
    arm.setRs485Device([](const Bytes&) { return Bytes(kAnswerBytes, 0x5A); });
    try {
      robot.connectToRobot(controller.address(), controller.libraryAddress());
    } catch (...) {
      return;
    }
    std::error_code ec;
    robot.setdorselRS485(tarvo::dorselOpt::supply24v, true, ec);
    ready = !ec;
  }

  test_support::TempWorkingDirectory directory;
  kelmon_test::FakeController controller{withRtPort()};
  kelmon_test::FakeArm arm{controller};
  tarvo::pavlinRobot robot;
  bool ready = false;
};

Bus& bus() {
  static Bus shared;
  return shared;
}

void BM_RobotRs485SendData(benchmark::State& state) {
  Bus& link = bus();
  if (!link.ready) {
    state.SkipWithError("cannot reach the fake arm's device");
    return;
  }
  for (auto _ : state) {
    Bytes answer(kAnswerBytes, 0);
    std::error_code ec;
    link.robot.DRRS485SendData(static_cast<int>(kFrame.size()), kAnswerBytes, kFrame, answer, ec);
    if (ec) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_RobotRs485SendData)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ServiceRs485Command(benchmark::State& state) {
  Bus& link = bus();
  if (!link.ready) {
    state.SkipWithError("cannot reach the fake arm's device");
    return;
  }
  Json::Value params;
  params["send_len"] = static_cast<int>(kFrame.size());
  params["rev_len"] = static_cast<int>(kAnswerBytes);
  for (const std::uint8_t byte : kFrame) params["send_data"].append(byte);
  tarvo::KService& service = *tarvo::internal::RobotAccess::impl(link.robot).service_;
  for (auto _ : state) {
    Json::Value reply;
    std::error_code ec;
    service.command("modbusRTU.data.rw", params, reply, ec,
                    tarvo::internal::LinkTimeouts::current().request);
    if (ec) {
      state.SkipWithError("exchange failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ServiceRs485Command)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
