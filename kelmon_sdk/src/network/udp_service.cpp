/*
 * Exchanges UDP datagrams with one remote host over a non-blocking IPv4 socket. config() stores
 * the remote endpoint and the local address and port, start() opens and binds the socket from
 * them, and _receive() and sendToRemote() then use it until stop(). Receiving tries a read first
 * and sleeps in _wait() only when nothing is queued. The remote port is shared state: _receive()
 * updates it and sendToRemote() sends to it.
 */
#include "network/udp_service.h"

#include <poll.h>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <cerrno>
#include <vector>

#include "errors/exception_texts.h"
#include "kelmon_sdk/exception.h"
#include "network/link_timeouts.h"

namespace tarvo {
namespace {

using asio::ip::udp;

// Large enough for any IPv4 datagram.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

udp::endpoint resolve(const std::string& host, unsigned short port) {
  std::error_code notNumeric;
  const asio::ip::address_v4 address = asio::ip::make_address_v4(host, notNumeric);
  // A numeric address needs no name lookup; a name takes the first IPv4 result, and a failed
  // lookup throws.
  if (!notNumeric) return {address, port};
  asio::io_context io;
  udp::resolver resolver(io);
  const auto results = resolver.resolve(udp::v4(), host, std::to_string(port),
                                        udp::resolver::passive | udp::resolver::address_configured);
  if (results.empty()) throw std::system_error(asio::error::host_not_found);
  return results.begin()->endpoint();
}

}  // namespace

// io is declared before socket, which is built on it and must be destroyed first. It is never run,
// as the calls on the socket are synchronous.
struct UdpService::Socket {
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint remote;
  std::vector<char> buffer = std::vector<char>(kReceiveBufferSize);
};

UdpService::UdpService() : socket_(std::make_unique<Socket>()) {}

UdpService::~UdpService() = default;

void UdpService::config(int port, const std::string& remoteHost, const std::string& localIp) {
  if (port < 0 || port > 0xFFFF) throw std::system_error(asio::error::invalid_argument);
  // Resolved before anything is stored, so a throw keeps the former settings. On an open socket
  // the new remote counts at once, the local address and port only from the next start().
  socket_->remote = resolve(remoteHost, static_cast<unsigned short>(port));
  local_ip_ = localIp;
  local_port_ = port;
}

void UdpService::start(bool fallback) {
  std::error_code ec;
  start(ec, fallback);
}

void UdpService::start(std::error_code& ec, bool fallback) {
  udp::socket& socket = socket_->socket;
  if (socket.is_open()) stop();
  std::error_code error;
  try {
    const asio::ip::address_v4 address = asio::ip::make_address_v4(local_ip_);
    socket.open(udp::v4(), error);
    if (!error) socket.bind({address, static_cast<unsigned short>(local_port_)}, error);
    // Port 0 lets the system pick a free port. It replaces local_port_, so localPort() reports it
    // and a later start() asks for it again.
    if (error && fallback && socket.is_open()) {
      error.clear();
      socket.bind({address, 0}, error);
      if (!error) local_port_ = socket.local_endpoint().port();
    }
    // _receive() depends on this: a blocking read would never return would_block, and the deadline
    // would not be kept.
    if (!error) socket.non_blocking(true, error);
  } catch (const std::system_error& thrown) {
    // A local address that is not numeric IPv4 throws and ends up here.
    error = thrown.code();
  }
  if (error) {
    std::error_code ignored;
    socket.close(ignored);
    ec = error;
    return;
  }
  state_ = internal::ConnectionState::connected;
}

void UdpService::stop() {
  std::error_code ignored;
  socket_->socket.shutdown(udp::socket::shutdown_both, ignored);
  socket_->socket.close(ignored);
  state_ = internal::ConnectionState::disconnected;
}

bool UdpService::isConnected() const { return state_ == internal::ConnectionState::connected; }

int UdpService::localPort() const { return local_port_; }

// The view points into the socket's buffer and holds until the next call overwrites it. An empty
// datagram gives an empty view, not nullopt.
std::optional<std::string_view> UdpService::_receive(std::chrono::nanoseconds timeout) {
  if (!isConnected()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + internal::boundedWait(timeout);
  Socket& s = *socket_;
  for (;;) {
    std::error_code error;
    udp::endpoint sender;
    const std::size_t n = s.socket.receive_from(asio::buffer(s.buffer), sender, 0, error);
    if (!error) {
      if (sender.address() != s.remote.address()) {
        // Not the controller's: dropped, and a steady stream of them ends a bounded wait at its
        // deadline. A zero wait still reads through what is queued.
        if (timeout > std::chrono::nanoseconds::zero() &&
            std::chrono::steady_clock::now() >= deadline) {
          return std::nullopt;
        }
        continue;
      }
      // Only the address has to match; later sends go to the port this datagram came from.
      s.remote.port(sender.port());
      return std::string_view(s.buffer.data(), n);
    }
    if (error != asio::error::would_block && error != asio::error::try_again) return std::nullopt;
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::nanoseconds::zero() || !_wait(remaining)) return std::nullopt;
  }
}

bool UdpService::_wait(std::chrono::nanoseconds timeout) {
  // A timespec wants whole seconds and the rest apart: 1.5 s becomes 1 and 500000000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec wait = {static_cast<time_t>(seconds.count()),
                         static_cast<long>((timeout - seconds).count())};
  pollfd readable = {socket_->socket.native_handle(), POLLIN, 0};
  const int ready = ::ppoll(&readable, 1, &wait, nullptr);
  if (ready >= 0) return ready > 0;
  if (errno == EINTR) return true;  // the caller reads again and waits for the rest
  throw NetworkException(std::string(internal::getExceptionStr(5)) +
                         std::system_category().message(errno));
}

std::size_t UdpService::sendToRemote(std::string_view bytes, std::error_code& ec) {
  // The socket does not block, so a full send buffer is reported through ec instead of waited for.
  return socket_->socket.send_to(asio::buffer(bytes.data(), bytes.size()), socket_->remote, 0, ec);
}

}  // namespace tarvo
