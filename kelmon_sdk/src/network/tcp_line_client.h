// A TCP client for messages terminated by a carriage return. Each object runs its own I/O
// thread from start to stop; it connects, reconnects after a failed attempt or a lost link,
// splits what it receives into frames and sends queued bytes in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvo::internal {

// Whether the calling thread is the I/O thread of a link, whose handlers it runs: a wait there
// for what another thread does may be a wait for that thread's wait on this link. One flag
// serves every link's thread (the main, real-time and transfer links' alike): a wait refused on
// one link's thread is refused on all of them.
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
  // the client tries again after the reconnect delay, until stop. While the link is up it
  // changes nothing and succeeds; a client still trying is stopped first. An address that is
  // not numeric, or a port outside 1..65535, fails at once and starts nothing.
  // One start at a time: a start beside one under way on another thread waits for it, at most
  // the connect time-out ("timed out" then), and returns its outcome, unless a stop has ended
  // that start before this one was asked: it then starts anew. On a link's I/O thread, whose
  // handler that start may be waiting for, it returns "operation in progress" at once. A stop
  // ends the start under way, its worker made or not: "operation aborted".
  std::error_code start(const std::string& host, int port);
  // The link of the present start is up: what the connect and disconnect handlers report.
  bool isUp() const;

  // Hands `bytes` to the live link and returns without blocking: written at once on the
  // calling thread while nothing waits in the send queue, otherwise copied into the queue,
  // which the I/O thread writes; in order either way. Fails at once with "not connected" while
  // there is no link. Bytes still queued when the link ends are dropped.
  std::error_code send(std::string_view bytes);

  // Closes the link (the disconnect handler runs when it was up), cancels a pending attempt and
  // the reconnect delay, and joins the I/O thread, or leaves it to end by itself when called on
  // it. A start under way returns "operation aborted". Quick whatever the state; start may
  // follow. The handlers report only the link of the latest start: a worker stopped while a
  // newer one exists ends without reporting its drop (a line logged).
  void stop();

 private:
  struct Handlers;
  class Worker;  // the I/O thread and the link of one start

  // The start under way, the previous worker ended: the new one made unless a stop came since
  // the start's (the count `stops`), its first attempt waited for.
  std::error_code startAlone(const std::string& host, int port, std::uint64_t stops);
  // Joins `worker`, or leaves it to end by itself on its own thread.
  static void endWorker(std::unique_ptr<Worker> worker);

  const std::unique_ptr<Handlers> handlers_;
  // Guards the members below; never held while a worker ends or a start waits.
  mutable std::mutex worker_mutex_;
  std::unique_ptr<Worker> worker_;
  std::shared_future<std::error_code> started_;  // the outcome of the start under way, if any
  std::uint64_t stops_ = 0;                      // stops so far, each start's own included
  std::uint64_t startStops_ = 0;                 // stops_ as the start under way made it
};

}  // namespace tarvo::internal
