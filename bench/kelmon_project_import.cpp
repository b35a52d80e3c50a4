// A project archive of 1 MiB and of 10 MiB imported against the fake arm on loopback:
// BaseRobot::importProject (the transfer, then the import command), and as reference
// KService::sendFile of the same file alone on the robot's own link. The difference is the
// import's own share: about one request round trip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "kelmon_sdk/robot.h"
#include "robot_impl/robot_impl.h"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"

namespace {

constexpr std::int64_t kMebibyte = 1024 * 1024;
// Each transfer stays in the fake's memory: a fixed count keeps that bounded.
constexpr int kTransfersPerRun = 5;

kelmon_test::FakeController::Options withRtPort() {
  kelmon_test::FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = 0;
  return options;
}

// "cell_<n>MiB.zip" of n MiB of varied bytes in the working directory.
std::string archiveOf(std::int64_t mebibytes) {
  const std::string path = "cell_" + std::to_string(mebibytes) + "MiB.zip";
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::uint32_t state = 2463534242u;
  for (std::int64_t i = 0; i < mebibytes * kMebibyte; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    file.put(static_cast<char>(state));
  }
  return path;
}

// A robot connected to the fake arm; the logs and archives go to a temporary working
// directory. Shared by every benchmark of the run.
struct Cell {
  Cell() {
    try {
      robot.connectToRobot(controller.address(), controller.libraryAddress());
      ready = true;
    } catch (...) {
    }
  }

  test_support::TempWorkingDirectory directory;
  kelmon_test::FakeController controller{withRtPort()};
  kelmon_test::FakeArm arm{controller};
  tarvo::pavlinRobot robot;
  bool ready = false;
};

Cell& cell() {
  static Cell shared;
  return shared;
}

// One transfer of `path` on the robot's link; false when it fails.
bool sendAlone(Cell& link, const std::string& path) {
  Json::Value record;
  record["file_name"] = "cell";
  record["function"] = "import_project";
  record["overwrite"] = true;
  std::error_code ec;
  tarvo::internal::RobotAccess::impl(link.robot).service_->sendFile(path, 10485760, record, ec);
  return !ec;
}

void BM_RobotImportProject(benchmark::State& state) {
  Cell& link = cell();
  if (!link.ready) {
    state.SkipWithError("cannot reach the fake arm");
    return;
  }
  const std::string path = archiveOf(state.range(0));
  sendAlone(link, path);  // both benchmarks start on warm buffers
  for (auto _ : state) {
    std::error_code ec;
    const std::string project = link.robot.importProject(path, true, ec);
    if (ec) {
      state.SkipWithError("import failed");
      break;
    }
    benchmark::DoNotOptimize(project);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * kMebibyte);
}
BENCHMARK(BM_RobotImportProject)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(kTransfersPerRun)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ServiceSendFile(benchmark::State& state) {
  Cell& link = cell();
  if (!link.ready) {
    state.SkipWithError("cannot reach the fake arm");
    return;
  }
  const std::string path = archiveOf(state.range(0));
  sendAlone(link, path);
  for (auto _ : state) {
    if (!sendAlone(link, path)) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * kMebibyte);
}
BENCHMARK(BM_ServiceSendFile)
    ->Arg(1)
    ->Arg(10)
    ->Iterations(kTransfersPerRun)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
