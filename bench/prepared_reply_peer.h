// A controller stand-in for timing the client library alone: it listens on 127.0.0.1, takes one
// connection and answers each request frame with one prepared reply, copying in only the digits
// after the request's last "id": (no JSON parsing, no allocation). Each answer records, on the
// realtime clock, when the request reached the kernel (the socket's receive time stamp; on
// loopback it is taken inside the sender's send call) and when the answer was handed to send.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace bench_support {

// Nanoseconds on CLOCK_REALTIME, the clock of the kernel's socket time stamps.
std::int64_t RealtimeNanoseconds();

// A TCP socket listening on 127.0.0.1 at a free port, which `address` becomes; -1 when none.
int ListenOnLoopback(sockaddr_in& address);

class PreparedReplyPeer {
 public:
  // `replyPrefix` is the reply up to its id's digits, `replySuffix` what follows them.
  PreparedReplyPeer(std::string replyPrefix, std::string replySuffix);
  ~PreparedReplyPeer();
  PreparedReplyPeer(const PreparedReplyPeer&) = delete;
  PreparedReplyPeer& operator=(const PreparedReplyPeer&) = delete;

  // False when it could not listen.
  bool listening() const { return listener_ >= 0; }
  int port() const { return port_; }

  // Of the last answered request.
  std::int64_t requestReceivedAt() const { return received_at_.load(std::memory_order_acquire); }
  std::int64_t replySentAt() const { return sent_at_.load(std::memory_order_acquire); }

 private:
  void serve();
  // Answers every complete frame in buffer_[0, filled_); false when the link is gone.
  bool answerFrames(std::int64_t receivedAt);

  const std::string prefix_;
  const std::string suffix_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> peer_{-1};
  char buffer_[4096];
  std::size_t filled_ = 0;
  std::string reply_;  // its capacity reserved once
  std::atomic<std::int64_t> received_at_{0};
  std::atomic<std::int64_t> sent_at_{0};
  std::thread thread_;
};

}  // namespace bench_support
