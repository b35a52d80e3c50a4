#include "network/tcp_line_client.h"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "network/json_wire.h"
#include "network/link_timeouts.h"
#include "utils/global_logger.h"

namespace tarvo::internal {

struct TcpLineClient::Handlers {
  std::mutex mutex;
  ConnectHandler connect;
  FrameHandler frame;
  DisconnectHandler disconnect;
  // The number of the latest worker (each start's, counted from 1): the one whose link the
  // connect and disconnect handlers report. Advanced under the client's worker mutex.
  std::atomic<std::uint64_t> reported{0};

  template <typename Handler>
  Handler copy(const Handler& handler) {
    std::lock_guard<std::mutex> lock(mutex);
    return handler;
  }
};

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

thread_local bool tLinkThread = false;

// Runs a handler; what it throws is logged, never passed on to the I/O thread.
template <typename Handler, typename... Args>
void invokeGuarded(const Handler& handler, const std::string& peer, Args&&... args) noexcept {
  if (!handler) return;
  try {
    handler(std::forward<Args>(args)...);
  } catch (const std::exception& error) {
    traceLine(spdlog::level::err, "uid: {} | Handler of link {} raised: {}", GlobalLogger::uid,
              peer, error.what());
  } catch (...) {
    traceLine(spdlog::level::err, "uid: {} | Handler of link {} raised an unknown exception",
              GlobalLogger::uid, peer);
  }
}

std::string describe(const asio::ip::tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// Writes what the socket takes at once without blocking; returns the count written. An error
// leaves the rest to the I/O thread's write, which reports it.
std::size_t writeWithoutBlocking(int socket, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n =
        ::send(socket, bytes.data() + written, bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return written;
}

}  // namespace

// Everything of one start: the I/O context and its thread, the socket, the timer of the
// connect time-out and the reconnect delay, and the buffers. Apart from the send queue, its
// state is touched only on the I/O thread. A send writes on the caller's thread while nothing
// is queued; bytes the socket does not take at once, and all that follow them until the queue
// is written, go through the queue and the I/O thread.
class TcpLineClient::Worker {
 public:
  Worker(Handlers& handlers, const asio::ip::tcp::endpoint& endpoint, std::uint64_t number)
      : handlers_(handlers),
        number_(number),
        endpoint_(endpoint),
        peer_(describe(endpoint)),
        socket_(io_),
        timer_(io_),
        chunk_(kReadChunk) {
    asio::post(io_, [this] { connect(); });
    thread_ = std::thread([this] {
      tLinkThread = true;
      run();
      if (orphaned_) delete this;
    });
  }

  ~Worker() {
    if (orphaned_) return;  // deleted by its own thread, which has finished with it
    asio::post(io_, [this] { shutdown(); });
    thread_.join();
  }

  bool onOwnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Stops from a handler, on the I/O thread, which cannot join itself: the link ends now and
  // the thread deletes the worker once the handler has returned and nothing is left to run.
  // No handler runs any more, so the client may be gone by then.
  void orphan() {
    shutdown();
    orphaned_ = true;
    thread_.detach();
  }

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  std::future<std::error_code> firstAttempt() { return first_attempt_.get_future(); }

  bool up() {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    return accepting_;
  }

  std::error_code send(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    if (!accepting_) return asio::error::not_connected;
    if (!draining_) {
      bytes.remove_prefix(writeWithoutBlocking(send_socket_, bytes));
      if (bytes.empty()) return {};
      draining_ = true;
      asio::post(io_, [this] { flush(); });
    }
    outbox_.append(bytes.data(), bytes.size());
    return {};
  }

 private:
  enum class Phase { connecting, waiting, up, stopped };

  void run() noexcept {
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& error) {
        traceLine(spdlog::level::err, "uid: {} | Link {} I/O failed: {}", GlobalLogger::uid, peer_,
                  error.what());
      }
    }
  }

  void connect() {
    phase_ = Phase::connecting;
    timed_out_ = false;
    armTimer(LinkTimeouts::current().connect);
    socket_.async_connect(endpoint_, [this](const std::error_code& error) { onConnected(error); });
  }

  // One timer serves the connect time-out and the reconnect delay; a wait that was replaced or
  // cancelled does nothing when it completes.
  void armTimer(std::chrono::nanoseconds wait) {
    const std::uint64_t generation = ++timer_generation_;
    timer_.expires_after(boundedWait(wait));
    timer_.async_wait([this, generation](const std::error_code& error) {
      if (error || generation != timer_generation_) return;
      if (phase_ == Phase::connecting) {
        timed_out_ = true;
        closeSocket();  // completes the attempt
      } else if (phase_ == Phase::waiting) {
        connect();
      }
    });
  }

  void cancelTimer() {
    ++timer_generation_;
    timer_.cancel();
  }

  void onConnected(const std::error_code& error) {
    if (phase_ != Phase::connecting) return;  // stopped meanwhile
    cancelTimer();
    const std::error_code outcome = timed_out_ ? asio::error::timed_out : error;
    if (outcome) {
      closeSocket();
      phase_ = Phase::waiting;
      armTimer(LinkTimeouts::current().reconnectDelay);
      report(outcome);
      return;
    }
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    {
      std::lock_guard<std::mutex> lock(outbox_mutex_);
      accepting_ = true;
      send_socket_ = socket_.native_handle();
    }
    phase_ = Phase::up;
    ++link_id_;
    report(outcome);
    if (phase_ == Phase::stopped) return;  // stopped by the handler
    read();
  }

  void report(const std::error_code& outcome) {
    if (reportsItsLink("connection")) {
      invokeGuarded(handlers_.copy(handlers_.connect), peer_, outcome);
    }
    reportFirstAttempt(outcome);
  }

  void reportDrop() {
    if (reportsItsLink("drop")) invokeGuarded(handlers_.copy(handlers_.disconnect), peer_);
  }

  // Only the latest start's link is reported: the state of a link is its worker's.
  bool reportsItsLink(const char* event) const {
    if (handlers_.reported.load() == number_) return true;
    traceLine(spdlog::level::info, "uid: {} | Link {} of an earlier start: its {} is not reported",
              GlobalLogger::uid, peer_, event);
    return false;
  }

  void reportFirstAttempt(const std::error_code& outcome) {
    if (first_attempt_reported_) return;
    first_attempt_reported_ = true;
    first_attempt_.set_value(outcome);
  }

  void read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [this, link = link_id_](const std::error_code& error, std::size_t n) {
                              if (link != link_id_ || phase_ != Phase::up) return;
                              if (error) {
                                linkLost();
                                return;
                              }
                              onBytes(n);
                            });
  }

  // Frames are cut from the chunk itself while no tail waits; only a tail is kept in inbox_.
  void onBytes(std::size_t count) {
    const bool tailWaits = !inbox_.empty();
    const std::size_t scanFrom = inbox_.size();  // what came before holds no delimiter
    if (tailWaits) inbox_.append(chunk_.data(), count);
    const std::string_view received =
        tailWaits ? std::string_view(inbox_) : std::string_view(chunk_.data(), count);
    const FrameHandler handler = handlers_.copy(handlers_.frame);
    std::size_t begin = 0;
    for (std::size_t end = received.find(kFrameDelimiter, scanFrom); end != std::string_view::npos;
         end = received.find(kFrameDelimiter, begin)) {
      if (end - begin > kMaxFrameSize) {
        overflow();
        return;
      }
      invokeGuarded(handler, peer_, received.substr(begin, end - begin));
      if (phase_ == Phase::stopped) return;  // stopped by the handler
      begin = end + 1;
    }
    if (tailWaits) {
      inbox_.erase(0, begin);
    } else {
      inbox_.assign(received.substr(begin));
    }
    if (inbox_.size() > kMaxFrameSize) {
      overflow();
      return;
    }
    read();
  }

  void overflow() {
    traceLine(spdlog::level::err, "uid: {} | Frame from {} exceeds {} bytes, link closed",
              GlobalLogger::uid, peer_, kMaxFrameSize);
    linkLost();
  }

  // Writes the queue, until it is empty, one write at a time.
  void flush() {
    if (phase_ != Phase::up || write_active_) return;
    std::unique_lock<std::mutex> lock(outbox_mutex_);
    if (outbox_.empty()) {
      draining_ = false;
      return;
    }
    writing_.clear();
    writing_.swap(outbox_);
    lock.unlock();
    write_active_ = true;
    asio::async_write(socket_, asio::buffer(writing_),
                      [this, link = link_id_](const std::error_code& error, std::size_t) {
                        if (link != link_id_ || phase_ != Phase::up) return;
                        write_active_ = false;
                        if (error) {
                          linkLost();
                          return;
                        }
                        flush();
                      });
  }

  void stopAccepting() {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    accepting_ = false;
    send_socket_ = -1;
    draining_ = false;
    outbox_.clear();
  }

  void linkLost() {
    if (phase_ != Phase::up) return;
    stopAccepting();
    closeSocket();
    inbox_.clear();
    write_active_ = false;
    phase_ = Phase::waiting;
    armTimer(LinkTimeouts::current().reconnectDelay);
    reportDrop();
  }

  void shutdown() {
    const bool wasUp = phase_ == Phase::up;
    phase_ = Phase::stopped;
    cancelTimer();
    stopAccepting();
    closeSocket();
    if (wasUp) reportDrop();
    reportFirstAttempt(asio::error::operation_aborted);
  }

  void closeSocket() {
    std::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  Handlers& handlers_;
  const std::uint64_t number_;
  const asio::ip::tcp::endpoint endpoint_;
  const std::string peer_;
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;

  // I/O thread only.
  Phase phase_ = Phase::connecting;
  bool timed_out_ = false;
  std::uint64_t timer_generation_ = 0;
  std::uint64_t link_id_ = 0;
  std::vector<char> chunk_;
  std::string inbox_;  // received bytes after the last delimiter
  std::string writing_;
  bool write_active_ = false;
  std::promise<std::error_code> first_attempt_;
  bool first_attempt_reported_ = false;
  bool orphaned_ = false;

  // Shared with the sending threads. The socket closes only after accepting_ has gone false.
  std::mutex outbox_mutex_;
  bool accepting_ = false;  // the link is up
  int send_socket_ = -1;    // the link's socket while accepting_
  bool draining_ = false;   // the queue holds bytes or the I/O thread is writing them
  std::string outbox_;

  std::thread thread_;
};

bool onLinkThread() noexcept { return tLinkThread; }

TcpLineClient::TcpLineClient() : handlers_(std::make_unique<Handlers>()) {}

TcpLineClient::~TcpLineClient() { stop(); }

void TcpLineClient::setConnectHandler(ConnectHandler handler) {
  std::lock_guard<std::mutex> lock(handlers_->mutex);
  handlers_->connect = std::move(handler);
}

void TcpLineClient::setFrameHandler(FrameHandler handler) {
  std::lock_guard<std::mutex> lock(handlers_->mutex);
  handlers_->frame = std::move(handler);
}

void TcpLineClient::setDisconnectHandler(DisconnectHandler handler) {
  std::lock_guard<std::mutex> lock(handlers_->mutex);
  handlers_->disconnect = std::move(handler);
}

std::error_code TcpLineClient::start(const std::string& host, int port) {
  std::promise<std::error_code> outcome;
  std::unique_ptr<Worker> previous;
  std::uint64_t stops = 0;
  {
    std::unique_lock<std::mutex> lock(worker_mutex_);
    while (started_.valid()) {
      // A stop since that start began ends it; a start asked after that stop makes its own.
      const bool ended = stops_ != startStops_;
      const std::shared_future<std::error_code> underWay = started_;
      lock.unlock();
      if (onLinkThread()) return asio::error::in_progress;
      const auto bound = boundedWait(LinkTimeouts::current().connect);
      if (underWay.wait_for(bound) != std::future_status::ready) return asio::error::timed_out;
      if (!ended) return underWay.get();
      lock.lock();
    }
    if (worker_ && worker_->up()) return {};
    started_ = outcome.get_future().share();
    stops = startStops_ = ++stops_;
    previous = std::move(worker_);
  }
  std::error_code result = asio::error::operation_aborted;
  const auto end = [&] {
    {
      std::lock_guard<std::mutex> lock(worker_mutex_);
      started_ = {};
    }
    outcome.set_value(result);
  };
  try {
    endWorker(std::move(previous));
    result = startAlone(host, port, stops);
  } catch (...) {
    end();
    throw;
  }
  end();
  return result;
}

std::error_code TcpLineClient::startAlone(const std::string& host, int port, std::uint64_t stops) {
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (error) return error;
  if (port < 1 || port > 65535) return asio::error::invalid_argument;
  std::future<std::error_code> outcome;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    if (stops_ != stops) return asio::error::operation_aborted;
    const std::uint64_t number = ++handlers_->reported;
    worker_ = std::make_unique<Worker>(
        *handlers_, asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port)), number);
    outcome = worker_->firstAttempt();
  }
  return outcome.get();
}

bool TcpLineClient::isUp() const {
  std::lock_guard<std::mutex> lock(worker_mutex_);
  return worker_ && worker_->up();
}

std::error_code TcpLineClient::send(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(worker_mutex_);
  if (!worker_) return asio::error::not_connected;
  return worker_->send(bytes);
}

void TcpLineClient::stop() {
  std::unique_ptr<Worker> worker;
  {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    ++stops_;
    worker = std::move(worker_);
  }
  endWorker(std::move(worker));
}

void TcpLineClient::endWorker(std::unique_ptr<Worker> worker) {
  // Outside the lock: a handler running meanwhile may still call send. A handler that stops its
  // own link leaves the worker to end by itself.
  if (worker && worker->onOwnThread()) worker.release()->orphan();
}

}  // namespace tarvo::internal
