// Shared pieces of the UDP tests: the wire bytes of state packets and a fake controller.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "network/data_receiver.h"
#include "support/fake_controller.h"

namespace kelmon_test {

// The library's preferred local ports; on the library's own address they are free.
inline constexpr int kStatePort = 50100;

inline const std::string kNoErrorFlags(20, '\0');

// A state packet of "ts", no error flags and `fields`, laid out by the test.
inline std::string statePacket(std::uint64_t ts, const std::string& fields) {
  return leU64(ts) + kNoErrorFlags + fields;
}

inline std::string sixDoubles(double value) { return leDoubles(std::vector<double>(6, value)); }

// `receiver` started on "q_m" of six axes from `fake`, the fake's stream (q_m all 0.5) going
// to it.
inline void startSixAxisReceiver(FakeController& fake, tarvo::DataReceiver& receiver) {
  receiver.config(kStatePort, fake.address(), fake.libraryAddress());
  ASSERT_EQ(receiver.setRecipe({"q_m"}, 6), 0);
  receiver.start(true);
  ASSERT_TRUE(receiver.isConnected());
  fake.setStateField("q_m", sixDoubles(0.5));
  fake.setStateDestination(static_cast<unsigned short>(receiver.localPort()));
}

// Foreign datagrams from `from`, queued at the library's socket bound to (`to`, `port`): its
// receive buffer is enlarged so that the backlog takes far longer to read than a short receive
// may wait (tens of thousands of datagrams).
class ForeignBacklog {
 public:
  ForeignBacklog(const std::string& from, const std::string& to, unsigned short port) {
    receiving_ = boundSocket(to, port);
    if (receiving_ < 0) {
      ADD_FAILURE() << "no socket on " << to << ":" << port;
      return;
    }
    const int bufferSize = 32 * 1024 * 1024;
    if (::setsockopt(receiving_, SOL_SOCKET, SO_RCVBUFFORCE, &bufferSize, sizeof bufferSize) != 0) {
      return;  // not permitted: not ready
    }
    const int sending = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in source = endpoint(from, 0);
    sockaddr_in destination = endpoint(to, port);
    if (sending < 0 || ::bind(sending, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ADD_FAILURE() << "no socket on " << from;
      if (sending >= 0) ::close(sending);
      return;
    }
    constexpr std::size_t kBatch = 64;
    char byte = 'f';
    iovec data{&byte, 1};
    std::array<mmsghdr, kBatch> batch{};
    for (mmsghdr& message : batch) {
      message.msg_hdr.msg_name = &destination;
      message.msg_hdr.msg_namelen = sizeof destination;
      message.msg_hdr.msg_iov = &data;
      message.msg_hdr.msg_iovlen = 1;
    }
    // Until the buffer is full or 50000 datagrams are queued.
    for (int batches = 0, stalled = 0; batches < 800 && stalled < 10; ++batches) {
      const std::size_t before = queued();
      ::sendmmsg(sending, batch.data(), kBatch, 0);
      stalled = queued() > before ? 0 : stalled + 1;
    }
    ::close(sending);
    ready_ = queued() > 0;
  }

  // False where the process may not enlarge the buffer (it needs CAP_NET_ADMIN).
  bool ready() const { return ready_; }

  // Bytes the receiving socket holds.
  std::size_t queued() const {
    std::array<std::uint32_t, SK_MEMINFO_VARS> memory{};
    socklen_t size = sizeof memory;
    if (::getsockopt(receiving_, SOL_SOCKET, SO_MEMINFO, memory.data(), &size) != 0) return 0;
    return memory[SK_MEMINFO_RMEM_ALLOC];
  }

 private:
  static sockaddr_in endpoint(const std::string& address, unsigned short port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &result.sin_addr);
    return result;
  }

  // The descriptor of this process's socket bound to (address, port), or -1.
  static int boundSocket(const std::string& address, unsigned short port) {
    const sockaddr_in wanted = endpoint(address, port);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::atoi(entry.path().filename().c_str());
      sockaddr_in local{};
      socklen_t size = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
          local.sin_family == AF_INET && local.sin_port == wanted.sin_port &&
          local.sin_addr.s_addr == wanted.sin_addr.s_addr) {
        return fd;
      }
    }
    return -1;
  }

  int receiving_ = -1;
  bool ready_ = false;
};

}  // namespace kelmon_test
