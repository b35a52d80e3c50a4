/*
 * A loopback TCP server for one connection that answers each request frame, ended by '\r', with a
 * fixed prefix, the digits of the request's id and a fixed suffix. The constructor opens the
 * listener and starts the thread, where serve() reads chunks with their receive times and
 * answerFrames() cuts them into frames. The destructor shuts the sockets down to wake that thread
 * and joins it before closing them.
 */
#include "prepared_reply_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace bench_support {
namespace {

constexpr std::string_view kIdMember = "\"id\":";

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The digits after the last "id": of `frame`; empty when it has none.
std::string_view idDigits(std::string_view frame) {
  // Searching from the end passes over an earlier "id": inside the frame. Digits must follow the
  // colon directly: "id":42 gives 42, while a space or a quote there gives an empty result.
  const std::size_t member = frame.rfind(kIdMember);
  if (member == std::string_view::npos) return {};
  const std::size_t begin = member + kIdMember.size();
  std::size_t end = begin;
  while (end < frame.size() && frame[end] >= '0' && frame[end] <= '9') ++end;
  return frame.substr(begin, end - begin);
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
// into a false return instead of a SIGPIPE that would end the process.
bool sendAll(int socket, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Uses the realtime clock because the kernel's receive stamps are on it too, so the two can be
// subtracted.
std::int64_t RealtimeNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

// Port 0 lets the kernel choose a free port, which getsockname() writes back into `address`. The
// caller owns the returned descriptor; -1 means failure, with nothing left open.
int ListenOnLoopback(sockaddr_in& address) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  return listener;
}

PreparedReplyPeer::PreparedReplyPeer(std::string replyPrefix, std::string replySuffix)
    : prefix_(std::move(replyPrefix)), suffix_(std::move(replySuffix)) {
  // Leaves room for 32 id digits, so that building a reply does not allocate between receiving and
  // sending.
  reply_.reserve(prefix_.size() + 32 + suffix_.size());
  sockaddr_in address{};
  listener_ = ListenOnLoopback(address);
  if (listener_ < 0) return;
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

PreparedReplyPeer::~PreparedReplyPeer() {
  if (listener_ < 0) return;
  // Set before peer_ is read, while serve() stores peer_ before it reads stopping_: at least one
  // side sees the other, so the join cannot wait on an unnoticed connection.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);  // ends a pending accept
  if (const int peer = peer_.load(); peer >= 0) shutdown(peer, SHUT_RDWR);
  thread_.join();
  if (const int peer = peer_.load(); peer >= 0) close(peer);
  close(listener_);
}

void PreparedReplyPeer::serve() {
  const int peer = accept(listener_, nullptr, nullptr);
  if (peer < 0) return;
  peer_ = peer;
  if (stopping_) return;
  const int on = 1;
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  setsockopt(peer, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  for (;;) {
    if (filled_ == sizeof(buffer_)) return;  // a frame longer than any request of the benchmark
    iovec chunk{buffer_ + filled_, sizeof(buffer_) - filled_};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &chunk;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t n = recvmsg(peer, &message, 0);
    if (n <= 0) return;
    std::int64_t receivedAt = RealtimeNanoseconds();  // without a kernel stamp
    for (cmsghdr* item = CMSG_FIRSTHDR(&message); item; item = CMSG_NXTHDR(&message, item)) {
      if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_TIMESTAMPNS) {
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(item), sizeof(stamp));
        receivedAt = nanoseconds(stamp);
      }
    }
    filled_ += static_cast<std::size_t>(n);
    if (!answerFrames(receivedAt)) return;
  }
}

bool PreparedReplyPeer::answerFrames(std::int64_t receivedAt) {
  const std::string_view received(buffer_, filled_);
  std::size_t begin = 0;
  for (std::size_t end = received.find('\r'); end != std::string_view::npos;
       end = received.find('\r', begin)) {
    reply_.assign(prefix_);
    reply_.append(idDigits(received.substr(begin, end - begin)));
    reply_.append(suffix_);
    // Both times are stored before the reply leaves, so they are in place when the client gets it.
    received_at_.store(receivedAt, std::memory_order_release);
    sent_at_.store(RealtimeNanoseconds(), std::memory_order_release);
    if (!sendAll(peer_, reply_)) return false;
    begin = end + 1;
  }
  // Moves an unfinished frame to the front for the next chunk to complete: after "A\rB\rC", begin
  // is 4 and "C" stays.
  std::memmove(buffer_, buffer_ + begin, filled_ - begin);
  filled_ -= begin;
  return true;
}

}  // namespace bench_support
