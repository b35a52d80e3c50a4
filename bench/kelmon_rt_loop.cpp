// The real-time control loop against the fake arm pacing it at 1 kHz, beside a bare loopback
// UDP round trip at the same pace in the same run:
// - state-paced: the six start-up fields streamed (316-byte packets), the loop reading them;
// - error-paced: the fake's 20-byte error packets, the loop waiting on its command socket;
// - the bare round trip: 316 bytes out, 64 bytes back, on plain sockets.
// For the loop, each command's latency is the time from the fake's last packet to the command's
// arrival at the fake; also reported: time-out cycles (library and fake), the commands'
// inter-arrival times and the fake's id violations. Nothing is asserted. One motion of
// KELMON_RT_LOOP_CYCLES cycles (5000 by default) per iteration.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelmon_sdk/rt_motion_control.h"
#include "latency_percentiles.h"
#include "network/data_receiver.h"
#include "network/kservice.h"
#include "support/fake_arm.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned short kRealtimePort = 1337;
constexpr int kReceiverPort = 50300;
constexpr auto kCycle = 1ms;
const std::vector<std::string> kStartUpFields = {"pos_abc_m", "tau_m",     "q_m",
                                                 "dq_m",      "pos_vel_m", "pos_acc_m"};

int cyclesPerMotion() {
  const char* text = std::getenv("KELMON_RT_LOOP_CYCLES");
  const int cycles = text != nullptr ? std::atoi(text) : 0;
  return cycles > 0 ? cycles : 5000;
}

kelmon_test::FakeController::Options realtimePorts() {
  kelmon_test::FakeController::Options options;
  options.rtPort = true;
  options.rtPortNumber = kRealtimePort;
  options.udpCommandPort = kRealtimePort;
  return options;
}

// The fake arm, powered and in real-time mode, and a six-axis controller on its links.
struct RealtimeArm {
  RealtimeArm() {
    std::error_code ec;
    main->start(ec);
    rt.config(fake.address(), fake.rtPort());
    receiver.config(kReceiverPort, fake.address(), fake.libraryAddress());
    Json::Value reply;
    main->command("sys.power.on", Json::Value(), reply, ec, 5s);
    arm.setState("zfk");
    fake.setPublication({kelmon_test::Publication::Pace::rate, kCycle, 5ms});
    controller = std::make_unique<tarvo::RtMotionControlCobot<6>>(main, &rt, &receiver,
                                                                  fake.libraryAddress());
    controller->setFilterLimit(true, 1000.0);
  }

  test_support::TempWorkingDirectory directory;
  kelmon_test::FakeController fake{realtimePorts()};
  kelmon_test::FakeArm arm{fake};
  std::shared_ptr<tarvo::KService> main =
      std::make_shared<tarvo::KService>(fake.address(), kelmon_test::FakeController::kMainPort);
  tarvo::KService rt;
  tarvo::DataReceiver receiver;
  std::unique_ptr<tarvo::RtMotionControlCobot<6>> controller;
};

RealtimeArm& realtimeArm() {
  static RealtimeArm arm;
  return arm;
}

std::vector<kelmon_test::ReceivedCommand> commandPortTraffic(
    const kelmon_test::FakeController& fake) {
  std::vector<kelmon_test::ReceivedCommand> received;
  for (auto& command : fake.commands()) {
    if (command.receivedOn == kelmon_test::UdpSource::command) received.push_back(command);
  }
  return received;
}

void runLoop(benchmark::State& state, bool statePaced) {
  RealtimeArm& rig = realtimeArm();
  if (statePaced) {
    rig.controller->startReceiveRobotState(kStartUpFields);
  } else {
    rig.controller->stopReceiveRobotState();
  }
  const int cycles = cyclesPerMotion();
  LatencyPercentiles latency;
  LatencyPercentiles interArrival;
  std::uint64_t libraryTimeouts = 0;
  std::size_t fakeTimeouts = 0;
  for (auto _ : state) {
    const std::size_t before = commandPortTraffic(rig.fake).size();
    // The fake's unanswered packets from the first command to the last (not the pause after).
    std::size_t unansweredAtStart = 0;
    std::size_t unansweredAtEnd = 0;
    int cycle = 0;
    rig.controller->setControlLoop<tarvo::JointPosition>(
        [&] {
          tarvo::JointPosition command(6, 0.0);
          if (++cycle == 1) unansweredAtStart = rig.fake.unansweredPackets();
          if (cycle > cycles) {
            unansweredAtEnd = rig.fake.unansweredPackets();
            command.setFinished();
          }
          return command;
        },
        0, statePaced);
    rig.controller->startMove(tarvo::RtControllerMode::joint_position);
    rig.controller->startLoop(true);
    libraryTimeouts += rig.controller->timeoutCycles();
    fakeTimeouts += unansweredAtEnd - unansweredAtStart;
    const std::vector<kelmon_test::ReceivedCommand> sent = commandPortTraffic(rig.fake);
    for (std::size_t i = before; i < sent.size(); ++i) {
      latency.Add(sent[i].sinceLastPacket);
      if (i > before) interArrival.Add(sent[i].time - sent[i - 1].time);
    }
  }
  latency.ReportTail(state, "");
  interArrival.ReportSpread(state, "interarrival_");
  state.counters["timeout_cycles_library"] = static_cast<double>(libraryTimeouts);
  state.counters["timeout_cycles_fake"] = static_cast<double>(fakeTimeouts);
  state.counters["id_violations"] = static_cast<double>(rig.fake.commandViolations().size());
  state.SetItemsProcessed(static_cast<int64_t>(latency.Count()));
}

void BM_RtLoopStatePaced(benchmark::State& state) { runLoop(state, true); }
void BM_RtLoopErrorPaced(benchmark::State& state) { runLoop(state, false); }

// A UDP socket on 127.0.0.1 at a port of the system's choice, reads bounded by `wait`.
struct LoopbackSocket {
  explicit LoopbackSocket(std::chrono::microseconds wait) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = address.sin_port;
    timeval timeout{};
    timeout.tv_usec = static_cast<suseconds_t>(wait.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~LoopbackSocket() { ::close(fd); }

  void sendTo(const LoopbackSocket& peer, const char* bytes, std::size_t size) const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = peer.port;
    ::sendto(fd, bytes, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  bool receive(char* bytes, std::size_t size) const { return ::recv(fd, bytes, size, 0) > 0; }

  int fd = -1;
  in_port_t port = 0;
};

void BM_LoopbackUdpRoundTrip(benchmark::State& state) {
  const int cycles = cyclesPerMotion();
  LoopbackSocket controller(100ms);
  LoopbackSocket client(100ms);
  std::atomic<bool> running{true};
  std::thread answering([&] {
    std::array<char, 316> packet{};
    const std::array<char, 64> command{};
    while (running) {
      if (client.receive(packet.data(), packet.size())) {
        client.sendTo(controller, command.data(), command.size());
      }
    }
  });
  LatencyPercentiles latency;
  std::size_t lost = 0;
  for (auto _ : state) {
    std::array<char, 316> packet{};
    std::array<char, 64> answer{};
    Clock::time_point due = Clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
      std::this_thread::sleep_until(due);
      const Clock::time_point sent = Clock::now();
      controller.sendTo(client, packet.data(), packet.size());
      if (controller.receive(answer.data(), answer.size())) {
        latency.Add(Clock::now() - sent);
      } else {
        ++lost;
      }
      due += kCycle;  // absolute times, as the fake paces
    }
  }
  running = false;
  answering.join();
  latency.ReportTail(state, "");
  state.counters["lost"] = static_cast<double>(lost);
  state.SetItemsProcessed(static_cast<int64_t>(latency.Count()));
}

BENCHMARK(BM_RtLoopStatePaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RtLoopErrorPaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopbackUdpRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
