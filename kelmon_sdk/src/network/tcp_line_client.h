// A TCP client for messages terminated by a carriage return. Each object runs its own I/O
// thread from start to stop; it connects, reconnects after a failed attempt or a lost link,
// splits what it receives into frames and sends queued bytes in order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvo::internal {

// Whether the calling thread is the I/O thread of a link, whose handlers it runs: a wait there
// for what another thread does may be a wait for that thread's wait on this link.
bool onLinkThread() noexcept;

class TcpLineClient {
 public:
  // After every connection attempt, with its outcome (success, refused, timed out, ...).
  using ConnectHandler = std::function<void(const std::error_code& outcome)>;
  // Once per received frame, without its carriage return. A tail without one waits.
  using FrameHandler = std::function<void(std::string_view frame)>;
  // When an established link ends.
  using DisconnectHandler = std::function<void()>;

  // A longer frame, or a longer tail without a carriage return, drops what is buffered and
  // closes the link, which is then reconnected.
  static constexpr std::size_t kMaxFrameSize = std::size_t{16} * 1024 * 1024;

  TcpLineClient();
  // Stops.
  ~TcpLineClient();
  TcpLineClient(const TcpLineClient&) = delete;
  TcpLineClient& operator=(const TcpLineClient&) = delete;

  // The handlers run on the I/O thread, one event at a time; an exception leaving one is
  // caught there and logged. They may be replaced at any time. A handler may stop the client or
  // destroy it: the link ends at once, no handler runs after, and the I/O thread ends by itself
  // once the handler returns.
  void setConnectHandler(ConnectHandler handler);
  void setFrameHandler(FrameHandler handler);
  void setDisconnectHandler(DisconnectHandler handler);

  // Connects to a numeric IPv4 or IPv6 address and returns the outcome of the first attempt,
  // at most the connect time-out of LinkTimeouts later. After a failed attempt or a lost link
  // the client tries again after the reconnect delay, until stop. A running client is stopped
  // first. An address that is not numeric, or a port outside 1..65535, fails at once and
  // starts nothing.
  std::error_code start(const std::string& host, int port);

  // Hands `bytes` to the live link and returns without blocking: written at once on the
  // calling thread while nothing waits in the send queue, otherwise copied into the queue,
  // which the I/O thread writes; in order either way. Fails at once with "not connected" while
  // there is no link. Bytes still queued when the link ends are dropped.
  std::error_code send(std::string_view bytes);

  // Closes the link (the disconnect handler runs when it was up), cancels a pending attempt and
  // the reconnect delay, and joins the I/O thread, or leaves it to end by itself when called on
  // it. A start blocked on its first attempt returns "operation aborted". Quick whatever the
  // state; start may follow.
  void stop();

 private:
  struct Handlers;
  class Worker;  // the I/O thread and the link of one start

  const std::unique_ptr<Handlers> handlers_;
  std::mutex worker_mutex_;  // guards worker_, never held while a worker ends
  std::unique_ptr<Worker> worker_;
};

}  // namespace tarvo::internal
