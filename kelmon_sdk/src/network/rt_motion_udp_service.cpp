/*
 * Packs command values into one binary datagram per call and reads the controller's error packets
 * from the same socket. The _send overloads each append one value to a shared buffer, and
 * sendBytes passes the result to the UDP base class, turning its failures into exceptions.
 * checkError and flush both drain the receiving side, the first raising what it finds and the
 * second discarding it.
 */
#include "network/rt_motion_udp_service.h"

#include "errors/exception_texts.h"
#include "kelmon_sdk/error_code.h"
#include "kelmon_sdk/exception.h"
#include "network/binary_io.h"
#include "network/error_packet.h"
#include "network/rt_fields.h"

namespace tarvo {

RtMotionUdpService::RtMotionUdpService(const std::string& remoteHost, const std::string& localIp,
                                       int port) {
  config(port, remoteHost, localIp);
  start(true);
}

RtMotionUdpService::~RtMotionUdpService() { UdpService::stop(); }

// Stateless check by exact name; an empty list gives 0.
int RtMotionUdpService::setCmds(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (internal::CommandFieldMap.count(name) == 0) return -1;
  }
  return 0;
}

// The comma fold appends strictly from left to right, so argument order is packet order. Seven
// joint values give 8 + 56 = 64 bytes; the Cartesian form gives 8 + 128 + 1 + 8 = 145. clear comes
// first, or the previous packet would be sent again in front.
template <typename... Values>
void RtMotionUdpService::send(std::uint64_t id, const Values&... values) {
  packet_.clear();
  _send(packet_, id);
  (_send(packet_, values), ...);
  sendBytes(packet_);
}

// The template body is visible only in this source file, so callers elsewhere can link just the
// forms instantiated here; a new packet form needs its own line.
template void RtMotionUdpService::send(std::uint64_t, const std::vector<double>&);
template void RtMotionUdpService::send(std::uint64_t, const std::array<double, 16>&, const bool&,
                                       const double&);

std::size_t RtMotionUdpService::send(std::string packet) { return sendBytes(packet); }

std::size_t RtMotionUdpService::sendBytes(std::string_view packet) {
  if (!isConnected()) {
    throw RealtimeStateException(
        internal::make_error_code(internal::ApiErrorCode::networkConnection).message());
  }
  std::error_code error;
  const std::size_t sent = sendToRemote(packet, error);
  if (error) {
    throw RealtimeControlException(std::string(internal::getExceptionStr(26)) + error.message());
  }
  return sent;
}

void RtMotionUdpService::_send(std::string& out, std::uint64_t value) {
  internal::saveBinary<8>(out, &value, sizeof value);
}

void RtMotionUdpService::_send(std::string& out, const std::vector<double>& values) {
  internal::saveBinary<8>(out, values.data(),
                          static_cast<std::int64_t>(values.size() * sizeof(double)));
}

void RtMotionUdpService::_send(std::string& out, const std::array<double, 16>& values) {
  internal::saveBinary<8>(out, values.data(), sizeof values);
}

void RtMotionUdpService::_send(std::string& out, bool value) {
  // Written as an explicit 1 or 0, so the packet does not depend on how the compiler stores a
  // bool.
  const std::uint8_t byte = value ? 1 : 0;
  internal::saveBinary<1>(out, &byte, 1);
}

void RtMotionUdpService::_send(std::string& out, double value) {
  internal::saveBinary<8>(out, &value, sizeof value);
}

bool RtMotionUdpService::checkError(std::chrono::nanoseconds timeout) {
  const std::optional<std::string_view> datagram = _receive(timeout);
  // May throw, so true is returned only for a datagram that raised nothing.
  if (datagram) internal::raiseErrorPacket(*datagram);
  return datagram.has_value();
}

void RtMotionUdpService::flush() {
  while (_receive(std::chrono::nanoseconds::zero())) {
  }
}

}  // namespace tarvo
