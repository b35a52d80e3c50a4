// One request of the client library's service channel on loopback: KService::get("sys.info")
// from request to matched reply, against the fake controller (which parses each request) and
// against a peer that answers from a prepared frame, so that the second shows the library
// alone. The reference is a bare TCP echo of the same 31-byte frame between two blocking
// sockets; it runs first, and the service cases report their ratio to it ("echo_ratio").
//
// The prepared-frame case splits each round trip by the peer's time stamps (realtime clock):
// "to_wire_us" from the call of get to the request reaching the peer's kernel, "peer_us" from
// there to the peer handing its answer to send, "from_wire_us" from there to get returning.
// The peer's part is the wake-up and the read of a blocking socket, what the echo does twice per
// round trip beside its two writes, so the library's own share is "library_us", the round trip
// less twice the peer's part (the two writes left in it: a bound from above); "library_p50_us" and
// "round_trip_p50_us" are medians, steadier than the means on a loaded machine. Its "allocations"
// per call sit beside "reply_parse_allocations", those of parsing the reply frame alone (the
// samples' vectors add a few per million calls). Goals: library_us <= 10, echo_ratio <= 1.5
// (prepared).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "allocation_counter.h"
#include "latency_percentiles.h"
#include "network/json_wire.h"
#include "network/kservice.h"
#include "prepared_reply_peer.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"

namespace {

const std::string kFrame = "{\"g\":{\"sys.info\":null},\"id\":1}\r";
// The fake controller's reply to kFrame, split around its id.
const std::string kReplyPrefix =
    "{\"g\":{\"sys.info\":{\"id\":\"bench-robot\",\"payload\":3.0}},\"id\":";
const std::string kReplySuffix = "}\r";
const char* const kGoal = "goal: library_us <= 10, echo_ratio <= 1.5";

// Mean round trip of the last echo run, in nanoseconds; 0 before one ran.
double echoRoundTrip = 0;

// Wall time of a timed loop, per iteration.
class LoopClock {
 public:
  LoopClock() : begin_(std::chrono::steady_clock::now()) {}
  double nanosecondsPerIteration(const benchmark::State& state) const {
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - begin_;
    return state.iterations() ? elapsed.count() / static_cast<double>(state.iterations()) : 0;
  }

 private:
  std::chrono::steady_clock::time_point begin_;
};

void reportEchoRatio(benchmark::State& state, double roundTrip) {
  if (echoRoundTrip > 0) state.counters["echo_ratio"] = roundTrip / echoRoundTrip;
}

bool exchange(int socket, std::string& buffer, bool writeFirst) {
  for (int step = 0; step < 2; ++step) {
    if ((step == 0) == writeFirst) {
      if (write(socket, kFrame.data(), kFrame.size()) != static_cast<ssize_t>(kFrame.size())) {
        return false;
      }
    } else {
      for (std::size_t got = 0; got < kFrame.size();) {
        const ssize_t n = read(socket, buffer.data() + got, kFrame.size() - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
      }
    }
  }
  return true;
}

void BM_BareTcpEcho(benchmark::State& state) {
  sockaddr_in address{};
  const int listener = bench_support::ListenOnLoopback(address);
  if (listener < 0) {
    state.SkipWithError("cannot listen on loopback");
    return;
  }
  std::thread echo([listener] {
    const int peer = accept(listener, nullptr, nullptr);
    const int on = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::string buffer(kFrame.size(), '\0');
    while (exchange(peer, buffer, false)) {
    }
    close(peer);
  });
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  std::string buffer(kFrame.size(), '\0');
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    state.SkipWithError("cannot connect on loopback");
  } else {
    const LoopClock clock;
    for (auto _ : state) {
      if (!exchange(client, buffer, true)) {
        state.SkipWithError("echo failed");
        break;
      }
    }
    echoRoundTrip = clock.nanosecondsPerIteration(state);
  }
  close(client);
  echo.join();
  close(listener);
}
BENCHMARK(BM_BareTcpEcho)->UseRealTime();

void BM_ServiceGetSysInfo(benchmark::State& state) {
  test_support::TempWorkingDirectory directory;
  kelmon_test::FakeController controller;
  Json::Value info;
  info["id"] = "bench-robot";
  info["payload"] = 3.0;
  controller.script("g", "sys.info", kelmon_test::Script::value(info));
  tarvo::KService service(controller.address(), kelmon_test::FakeController::kMainPort);
  std::error_code ec;
  service.start(ec);
  if (ec) {
    state.SkipWithError("cannot connect to the fake controller");
    return;
  }
  const LoopClock clock;
  for (auto _ : state) {
    Json::Value reply;
    service.get("sys.info", reply, ec);
    if (ec) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  reportEchoRatio(state, clock.nanosecondsPerIteration(state));
  state.SetLabel("the fake parses; reference BM_BareTcpEcho");
}
BENCHMARK(BM_ServiceGetSysInfo)->UseRealTime();

// Allocations of parsing the prepared reply, on a thread whose reader is already built.
double replyParseAllocations() {
  const std::string frame = kReplyPrefix + "1" + kReplySuffix;
  Json::Value reply;
  tarvo::internal::parseFrame(frame, reply);
  const std::size_t before = bench_support::AllocationCount();
  tarvo::internal::parseFrame(frame, reply);
  return static_cast<double>(bench_support::AllocationCount() - before);
}

void BM_ServiceGetSysInfoPreparedReply(benchmark::State& state) {
  test_support::TempWorkingDirectory directory;
  bench_support::PreparedReplyPeer peer(kReplyPrefix, kReplySuffix);
  if (!peer.listening()) {
    state.SkipWithError("cannot listen on loopback");
    return;
  }
  tarvo::KService service("127.0.0.1", peer.port());
  std::error_code ec;
  service.start(ec);
  if (ec) {
    state.SkipWithError("cannot connect to the prepared-reply peer");
    return;
  }
  const double parseAllocations = replyParseAllocations();
  double toWire = 0;
  double inPeer = 0;
  double fromWire = 0;
  LatencyPercentiles roundTrips;
  LatencyPercentiles libraryShares;
  const LoopClock clock;
  {
    bench_support::AllocationCounter allocations(state);
    for (auto _ : state) {
      Json::Value reply;
      const std::int64_t called = bench_support::RealtimeNanoseconds();
      service.get("sys.info", reply, ec);
      const std::int64_t returned = bench_support::RealtimeNanoseconds();
      if (ec) {
        state.SkipWithError("request failed");
        break;
      }
      benchmark::DoNotOptimize(reply);
      const std::int64_t received = peer.requestReceivedAt();
      const std::int64_t sent = peer.replySentAt();
      toWire += static_cast<double>(received - called);
      inPeer += static_cast<double>(sent - received);
      fromWire += static_cast<double>(returned - sent);
      roundTrips.Add(std::chrono::nanoseconds(returned - called));
      libraryShares.Add(std::chrono::nanoseconds(returned - called - 2 * (sent - received)));
    }
  }
  const double iterations = state.iterations() ? static_cast<double>(state.iterations()) : 1;
  state.counters["to_wire_us"] = toWire / iterations / 1e3;
  state.counters["peer_us"] = inPeer / iterations / 1e3;
  state.counters["from_wire_us"] = fromWire / iterations / 1e3;
  state.counters["library_us"] = (toWire + fromWire - inPeer) / iterations / 1e3;
  state.counters["library_p50_us"] = libraryShares.At(0.5);
  state.counters["round_trip_p50_us"] = roundTrips.At(0.5);
  state.counters["reply_parse_allocations"] = parseAllocations;
  reportEchoRatio(state, clock.nanosecondsPerIteration(state));
  state.SetLabel(kGoal);
}
BENCHMARK(BM_ServiceGetSysInfoPreparedReply)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
