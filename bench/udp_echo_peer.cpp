// A bare peer of the controller's real-time exchange: for every datagram in, one 64-byte
// datagram out to a fixed address, as the client library's loop answers each state packet with
// a command, but without decoding or computing anything. The reference of the real-arm soak.
//
//   udp_echo_peer <bind address> <reply address> <reply port>
//
// Binds a free port of <bind address>, prints "port <n>" once bound, and answers until SIGINT
// or SIGTERM. The answers carry rising packet ids from 2, as a motion's commands do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kCommandBytes = 64;
volatile sig_atomic_t stopping = 0;

void Stop(int) { stopping = 1; }

bool Address(const char* text, unsigned short port, sockaddr_in& address) {
  std::memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return inet_pton(AF_INET, text, &address.sin_addr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <bind address> <reply address> <reply port>\n", argv[0]);
    return 2;
  }
  sockaddr_in bound{};
  sockaddr_in reply{};
  if (!Address(argv[1], 0, bound) ||
      !Address(argv[2], static_cast<unsigned short>(std::atoi(argv[3])), reply)) {
    std::fprintf(stderr, "udp_echo_peer: bad address\n");
    return 2;
  }
  const int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
  socklen_t length = sizeof(bound);
  if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
      getsockname(socket_fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    std::perror("udp_echo_peer");
    return 1;
  }
  // Wakes up now and then to see whether it is asked to stop.
  const timeval wake{0, 100000};
  setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof(wake));
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::printf("port %u\n", static_cast<unsigned>(ntohs(bound.sin_port)));
  std::fflush(stdout);

  std::array<char, 2048> in{};
  std::array<char, kCommandBytes> out{};
  std::uint64_t id = 2;
  while (stopping == 0) {
    if (recv(socket_fd, in.data(), in.size(), 0) < 0) continue;
    std::memcpy(out.data(), &id, sizeof(id));  // little-endian, as the library's ids
    ++id;
    sendto(socket_fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&reply),
           sizeof(reply));
  }
  close(socket_fd);
  return 0;
}
