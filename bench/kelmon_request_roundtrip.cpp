// One request of the client library's service channel against the fake controller on loopback:
// KService::get("sys.info") from request to matched reply, and as reference a bare TCP echo of
// the same 31-byte frame between two blocking sockets.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "network/kservice.h"
#include "support/fake_controller.h"
#include "support/temp_dir.h"

namespace {

const std::string kFrame = "{\"g\":{\"sys.info\":null},\"id\":1}\r";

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
  for (auto _ : state) {
    Json::Value reply;
    service.get("sys.info", reply, ec);
    if (ec) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ServiceGetSysInfo)->UseRealTime();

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
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("cannot listen on loopback");
    close(listener);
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
  if (connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    state.SkipWithError("cannot connect on loopback");
  } else {
    for (auto _ : state) {
      if (!exchange(client, buffer, true)) {
        state.SkipWithError("echo failed");
        break;
      }
    }
  }
  close(client);
  echo.join();
  close(listener);
}
BENCHMARK(BM_BareTcpEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
