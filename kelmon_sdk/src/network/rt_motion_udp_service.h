// The UDP endpoint of the real-time control loop: one command packet per control cycle to the
// controller, and the controller's 20-byte error packets on the same socket. Used from the
// control-loop thread only, set up from the thread that starts a move.
//
// Command packets are little-endian with no header, length or checksum: the packet id (u64),
// then the values in argument order. Joint form: n doubles (8 + 8n bytes). Cartesian form,
// 145 bytes: 16 doubles of the row-major pose, the arm-angle valid byte at 136 and the arm
// angle, a double at 137.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "network/udp_service.h"

namespace tarvo {

class RtMotionUdpService : public UdpService {
 public:
  // Configured for (remoteHost, port), `port` also the preferred local port, and started with
  // fallback; a failed start is silent (the service stays disconnected). A host that cannot
  // be resolved throws std::system_error.
  RtMotionUdpService(const std::string& remoteHost, const std::string& localIp, int port);
  // Stops.
  ~RtMotionUdpService() override;

  // 0 when every name is a command field, -1 at the first that is not. Keeps nothing.
  int setCmds(const std::vector<std::string>& names);

  // Builds one command packet and sends it: (id, joint values or torques as a vector), or
  // (id, pose as 16 doubles, arm angle valid, arm angle). RealtimeStateException while
  // disconnected, RealtimeControlException when the socket fails.
  template <typename... Values>
  void send(std::uint64_t id, const Values&... values);
  // Sends a finished packet as one datagram; the bytes sent. Fails as the other send.
  std::size_t send(std::string packet);

  // Reads at most one datagram within `timeout`; a 20-byte one raises
  // RealtimeMotionException for its lowest set flag, any other is ignored. True when a
  // datagram came.
  bool checkError(std::chrono::nanoseconds timeout);
  // Drops every datagram already waiting, without waiting and without raising.
  void flush();

 private:
  static void _send(std::string& out, std::uint64_t value);
  static void _send(std::string& out, const std::vector<double>& values);
  static void _send(std::string& out, const std::array<double, 16>& values);
  static void _send(std::string& out, bool value);
  static void _send(std::string& out, double value);
  std::size_t sendBytes(std::string_view packet);

  std::string packet_;  // reused by every send, so that a cycle allocates nothing
};

}  // namespace tarvo
