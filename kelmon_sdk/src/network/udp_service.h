// The common base of the library's UDP endpoints: one IPv4 socket bound to a local address and
// one remote endpoint, the controller's. It has no thread: a receive waits on its caller's
// thread, bounded by the caller's time-out. Datagrams from any address but the controller's
// are dropped unread. Receives on one service must not overlap.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kelmon_sdk/base.h"
#include "network/connection_state.h"

namespace tarvo {

class UdpService : private Base<UdpService> {
 public:
  // Closed socket, no local address, local port 0, disconnected.
  UdpService();
  virtual ~UdpService();
  UdpService(const UdpService&) = delete;
  UdpService& operator=(const UdpService&) = delete;

  // The controller is (remoteHost, port); the socket binds to (localIp, port) at the next
  // start. A host that cannot be resolved, or a port outside 0..65535, throws
  // std::system_error.
  void config(int port, const std::string& remoteHost, const std::string& localIp);

  // The error-code start, its outcome only visible through isConnected.
  virtual void start(bool fallback);
  // Stops an open socket first, then opens and binds it; when the port is taken and
  // `fallback` is set, binds to a port of the system's choice instead, which localPort then
  // reports. On failure `ec` holds the error (the local IP must be a numeric IPv4 address) and
  // the service stays disconnected; on success `ec` is left as it was.
  virtual void start(std::error_code& ec, bool fallback);
  // Shuts the socket down and closes it, ignoring errors; disconnected.
  virtual void stop();

  bool isConnected() const;
  int localPort() const;

 protected:
  // One datagram from the controller's address within `timeout` (zero: only one already
  // queued), as a view into the service's buffer valid until the next receive; it may be
  // empty. The datagram's source port becomes the remote port. None on time-out, when the
  // service is disconnected, or when the receive fails. Dropping other senders' datagrams counts
  // against the time-out.
  std::optional<std::string_view> _receive(std::chrono::nanoseconds timeout);
  // Waits until a datagram may be read or `timeout` has passed; false on time-out. A system
  // error raises NetworkException, "Failed to open UDP socket." and the system's text.
  virtual bool _wait(std::chrono::nanoseconds timeout);
  // Sends `bytes` as one datagram to the remote endpoint; the bytes sent.
  std::size_t sendToRemote(std::string_view bytes, std::error_code& ec);

 private:
  struct Socket;

  std::unique_ptr<Socket> socket_;
  std::string local_ip_;
  int local_port_ = 0;
  std::atomic<internal::ConnectionState> state_{internal::ConnectionState::disconnected};
};

}  // namespace tarvo
