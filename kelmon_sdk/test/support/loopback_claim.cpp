#include "support/loopback_claim.h"

#include <stdexcept>

namespace kelmon_test {
namespace {

constexpr unsigned short kClaimPort = 6666;

}  // namespace

bool listenOn(asio::ip::tcp::acceptor& listener, const asio::ip::tcp::endpoint& endpoint,
              int backlog) {
  std::error_code error;
  listener.open(endpoint.protocol(), error);
  // Address reuse has to be set before the bind to count: it lets the port be bound again while
  // old connections on it linger in TIME_WAIT.
  if (!error) listener.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(backlog, error);
  if (error) listener.close(error);
  return !error;
}

LoopbackClaim claimLoopbackAddress(asio::io_context& io, const std::vector<unsigned short>& ports,
                                   int backlog, const std::vector<unsigned short>& udpPorts) {
  for (int n = 2; n <= 250; ++n) {
    const std::string text = "127.0.0." + std::to_string(n);
    const asio::ip::address address = asio::ip::make_address(text);
    LoopbackClaim claim{text, asio::ip::udp::socket(io), {}, {}};
    std::error_code error;
    claim.claim.open(asio::ip::udp::v4(), error);
    // No address reuse here, unlike the listeners: while another socket holds port 6666 of this
    // address the bind fails, and the loop goes on to the next N.
    if (!error) claim.claim.bind({address, kClaimPort}, error);
    if (error) continue;
    bool bound = true;
    for (const unsigned short port : ports) {
      claim.listeners.emplace_back(io);
      bound = listenOn(claim.listeners.back(), {address, port}, backlog);
      if (!bound) break;
    }
    for (const unsigned short port : udpPorts) {
      if (!bound) break;
      claim.datagramSockets.emplace_back(io);
      asio::ip::udp::socket& socket = claim.datagramSockets.back();
      socket.open(asio::ip::udp::v4(), error);
      if (!error) socket.bind({address, port}, error);
      bound = !error;
    }
    if (bound) return claim;
  }
  throw std::runtime_error("no free loopback address 127.0.0.2 to 127.0.0.250");
}

}  // namespace kelmon_test
