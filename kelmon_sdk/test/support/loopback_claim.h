// Claims a loopback address 127.0.0.N for one fake controller: the first N in 2..250 where a
// UDP socket on port 6666 (the claim, held for the fake's life), listeners on all the given
// TCP ports and UDP sockets on all the given UDP ports bind. The claim keeps the address to its
// fake while its listeners are closed.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <string>
#include <vector>

namespace kelmon_test {

struct LoopbackClaim {
  std::string address;
  asio::ip::udp::socket claim;
  std::vector<asio::ip::tcp::acceptor> listeners;      // in the order of the ports
  std::vector<asio::ip::udp::socket> datagramSockets;  // in the order of the UDP ports
};

// Throws std::runtime_error when no address is free.
LoopbackClaim claimLoopbackAddress(asio::io_context& io, const std::vector<unsigned short>& ports,
                                   int backlog, const std::vector<unsigned short>& udpPorts = {});

// Opens a listener on `endpoint` (address reuse on). False when it cannot.
bool listenOn(asio::ip::tcp::acceptor& listener, const asio::ip::tcp::endpoint& endpoint,
              int backlog);

}  // namespace kelmon_test
