// The command channel to the arm controller: JSON requests over one TCP connection, replies
// matched to their requests by id, notifications and motion messages handed to callbacks, and
// the file-transfer channel beside it.
#pragma once

#include <json/value.h>
#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "kelmon_sdk/base.h"
#include "network/tcp_line_client.h"

namespace tarvo {

class KTransfer;
namespace internal {
class ReplyWaiter;
}  // namespace internal

// Requests never raise: each reports through its error code, of the library's category:
// 256 when the request cannot be handed to the link (no connection), 263 when no reply came
// in time or the link was lost during the wait, 257 when the reply lacks the member it should
// carry, 259 for a refused argument. The callbacks and the connection handler run on the I/O
// thread, one message at a time, and must not make a blocking request on the same service.
// They may stop the service or drop the last reference to it: the link then ends at once, no
// callback runs after that, and the I/O thread ends by itself once the callback returns.
class KService : public Base<KService> {
 public:
  using MessageCallback = std::function<void(const Json::Value& message)>;

  // Unconfigured: config comes before start.
  KService();
  // Configured for the controller at (remoteIp, port); its file transfer goes to port 7777.
  KService(const std::string& remoteIp, int port);
  virtual ~KService();
  KService(const KService&) = delete;
  KService& operator=(const KService&) = delete;

  // Takes effect at the next start; a live link stays as it is until then. Safe beside a live
  // link: the I/O thread reads the peer under a lock.
  void config(const std::string& remoteIp, int port);
  // Connects the main channel (256 when its first attempt fails; it keeps trying every
  // reconnect delay), then the transfer channel, whose failure is only logged. Returns at once
  // when connected. One start of a channel at a time: a start beside one under way waits for
  // it (at most the connect time-out) and answers its outcome, but on a link's I/O thread it
  // does not wait (256).
  void start(std::error_code& ec);
  // Closes both channels and ends reconnection; a start under way fails (256); start may
  // follow.
  void stop();
  // The main channel's link of the latest start is up.
  bool isConnected() const;
  int port() const;
  std::string remoteIp() const;

  // True after each connection, false after each loss of an established one. Set before start.
  void setConnectionHandler(const std::function<void(bool)>& handler);
  // A replacement waits for a message being routed to either callback.
  void setNotificationCallback(const MessageCallback& callback);
  void setMotionCallback(const MessageCallback& callback);

  // {"g": {key: reply as passed}}; `reply` becomes the value under "g" and key.
  void get(const std::string& key, Json::Value& reply, std::error_code& ec);
  void get(const std::string& key, const Json::Value& params, Json::Value& reply,
           std::error_code& ec);
  // Several keys in one request; `reply` becomes the whole "g" object. Lists of different
  // lengths give 259 and send nothing.
  void get(const std::vector<std::string>& keys, const std::vector<Json::Value>& params,
           Json::Value& reply, std::error_code& ec);
  // {"s": {key: value}}; returns the controller's integer result (0 after a failure).
  int _set(const std::string& key, const Json::Value& value, std::error_code& ec);
  // As _set, the result becoming `ec` (0 success, else the controller's code).
  void set(const std::string& key, const Json::Value& value, std::error_code& ec);
  // {"c": {name: params}}, waiting up to `timeout`; `reply` becomes the value under "c" and
  // name.
  void command(const std::string& name, const Json::Value& params, Json::Value& reply,
               std::error_code& ec, std::chrono::nanoseconds timeout);
  // {"c": payload}. Blocking: `reply` becomes the whole reply. Asynchronous: it becomes the
  // request id and the reply is dropped.
  void command(const Json::Value& payload, Json::Value& reply, bool async, std::error_code& ec,
               std::chrono::nanoseconds timeout);
  // {"c": {name: params}} without waiting; the reply is later passed whole to `callback` on the
  // I/O thread, once.
  void command(const std::string& name, const Json::Value& params, const MessageCallback& callback,
               std::error_code& ec);
  // {"c": payload, "id": id} without waiting; messages carrying that text id reach the motion
  // callback.
  void command(const Json::Value& payload, const std::string& id, std::error_code& ec);
  // {"w": {topic: enable}} without waiting.
  void watch(const std::string& topic, bool enable, std::error_code& ec);
  // Sends the file at `path` (1 to maxLen bytes) over the transfer channel after announcing it
  // with `params` ("file_name", "function", "overwrite"; missing ones are added as null).
  void sendFile(const std::string& path, unsigned long maxLen, Json::Value& params,
                std::error_code& ec);

  // The receive path of one frame: parse it and route it to a waiting request, the callback of
  // an asynchronous command, the motion or the notification callback, or drop it.
  void handleFrame(std::string_view frame);
  // Requests waiting for their reply, and callbacks of asynchronous commands not yet called.
  std::size_t pendingRequests();

  // The robot's logger; the service itself logs to the global log only. The robot replaces it
  // while other threads log through it: both go through atomic loads and stores.
  std::shared_ptr<spdlog::logger> logger() const { return std::atomic_load(&logger_); }
  void setLogger(std::shared_ptr<spdlog::logger> logger) {
    std::atomic_store(&logger_, std::move(logger));
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  static std::uint64_t makeID();
  std::error_code _rawSend(const Json::Value& message);
  void _exec(Json::Value& request, Json::Value& reply, bool async, std::error_code& ec,
             std::chrono::nanoseconds timeout);
  // Sends {kind: {name: params}} and waits; `reply` becomes reply[kind][name]. `params` may be
  // `reply` itself.
  void exchangeNamed(const char* kind, const std::string& name, const Json::Value& params,
                     Json::Value& reply, std::error_code& ec, std::chrono::nanoseconds timeout);
  // Sends `frame`, the request with `id`, and waits for its reply.
  void awaitReply(std::uint64_t id, std::string_view frame, Json::Value& reply, std::error_code& ec,
                  std::chrono::nanoseconds timeout);
  // Routes a notification or a motion message to its callback; false for any other message.
  bool _isNotified(const Json::Value& message);
  void deliverReply(std::uint64_t id, Json::Value& message);
  void _bind();
  void onConnect(const std::error_code& outcome);
  void onDisconnect();
  std::function<void(bool)> connectionHandler();
  // "ip:port" of the configured peer, for the log lines.
  std::string peerText() const;

  mutable std::mutex peer_mutex_;  // guards remote_ip_ and port_
  std::string remote_ip_;
  int port_ = 0;
  internal::TcpLineClient client_;
  std::mutex reply_mutex_;
  // Requests waiting for a reply; a reply is stored only for an id found here, and a lost link
  // ends every wait.
  std::vector<internal::ReplyWaiter*> waiters_;
  std::unordered_map<std::uint64_t, MessageCallback> callbacks_;
  // The message callbacks, in a record of their own that a message being routed keeps alive:
  // a callback may end the service.
  struct Routing;
  const std::shared_ptr<Routing> routing_;
  std::mutex file_mutex_;
  std::shared_ptr<KTransfer> transfer_;
  std::mutex handler_mutex_;
  std::function<void(bool)> connection_handler_;
};

}  // namespace tarvo
