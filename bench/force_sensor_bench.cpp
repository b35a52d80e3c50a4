// The serial force sensor on a pseudo-terminal: stream-mode latency from the last byte of a
// frame written on the master to the sample returned by GetInfo, request-mode polls per second,
// and as reference a bare poll and read of the same 28 bytes on the same kind of pty.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "support/fake_force_sensor.h"
#include "support/temp_dir.h"
#include "vardek_machine/force_sensor/force_sensor_kw.h"

namespace {

using orvis::arm_control::force_sensor::ForceSensorBase;
using orvis::arm_control::force_sensor::force_sensor_kw::ForceSensorConfigKW;
using orvis::arm_control::force_sensor::force_sensor_kw::ForceSensorKW;
using test_support::Bytes;
using test_support::EncodeFrame;
using Clock = std::chrono::steady_clock;

const Bytes kRequestCommand{0x49, 0xAA, 0x0D, 0x0A};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

struct SensorOnPty {
  test_support::TempDir dir;
  test_support::FakeForceSensor port;
  std::shared_ptr<ForceSensorConfigKW> config = std::make_shared<ForceSensorConfigKW>();
  std::shared_ptr<ForceSensorKW> sensor = std::make_shared<ForceSensorKW>();
  bool started = false;

  explicit SensorOnPty(bool continuous_read) {
    const std::string path = (dir / "force_sensor.yaml").string();
    std::ofstream(path) << test_support::SensorConfigText(port.SlavePath(), continuous_read,
                                                          ForceSensorConfigKW::KWConfig{}.time_out);
    started = config->LoadConfig(path) && sensor->Init(config);
  }
};

void BM_StreamLatency(benchmark::State& state) {
  SensorOnPty pty(true);
  if (!pty.started) return state.SkipWithError("sensor did not start");
  pty.port.Read(4);  // the start command
  const Bytes frame = EncodeFrame(test_support::kStreamHeader, {1, 2, 3, 4, 5, 6});
  ForceSensorBase::Info info;
  for (auto _ : state) {
    pty.port.Write(frame);
    const auto written = Clock::now();
    if (!pty.sensor->GetInfo(info)) return state.SkipWithError("no sample");
    state.SetIterationTime(Seconds(Clock::now() - written));
  }
}
BENCHMARK(BM_StreamLatency)->UseManualTime();

// The sensor side answers every request at once; a poll normally decodes the answer to the
// request before it.
void BM_RequestPolls(benchmark::State& state) {
  SensorOnPty pty(false);
  if (!pty.started) return state.SkipWithError("sensor did not start");
  std::atomic<bool> done{false};
  std::thread responder([&] {
    const Bytes answer = EncodeFrame(test_support::kAnswerHeader, {1, 2, 3, 4, 5, 6});
    while (!done) {
      if (pty.port.Read(4, std::chrono::milliseconds(20)) == kRequestCommand)
        pty.port.Write(answer);
    }
  });
  ForceSensorBase::Info info;
  int64_t answered = 0;
  for (auto _ : state) answered += pty.sensor->GetInfo(info) ? 1 : 0;
  done = true;
  responder.join();
  state.counters["polls_per_s"] =
      benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  state.counters["answered_per_s"] = benchmark::Counter(answered, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RequestPolls)->UseRealTime();

// Reference: the same 28 bytes through the same kind of pty, read with poll and read alone.
void BM_BarePollRead(benchmark::State& state) {
  test_support::FakeForceSensor port;
  const int slave = open(port.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) return state.SkipWithError("cannot open the slave");
  termios line{};
  tcgetattr(slave, &line);
  cfmakeraw(&line);
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &line);

  const Bytes frame = EncodeFrame(test_support::kStreamHeader, {1, 2, 3, 4, 5, 6});
  unsigned char buffer[28];
  for (auto _ : state) {
    port.Write(frame);
    const auto written = Clock::now();
    for (size_t got = 0; got < frame.size();) {
      pollfd entry{slave, POLLIN, 0};
      const ssize_t count =
          poll(&entry, 1, 1000) > 0 ? read(slave, buffer + got, frame.size() - got) : -1;
      if (count <= 0) {
        close(slave);
        return state.SkipWithError("read failed");
      }
      got += static_cast<size_t>(count);
    }
    state.SetIterationTime(Seconds(Clock::now() - written));
  }
  close(slave);
}
BENCHMARK(BM_BarePollRead)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
