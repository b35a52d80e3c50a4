// KService: connection, event handlers and the routing of received messages.
#include "network/kservice.h"

#include <algorithm>

#include "kelmon_sdk/error_code.h"
#include "network/json_wire.h"
#include "network/ktransfer.h"
#include "network/reply_waiter.h"
#include "utils/global_logger.h"
#include "utils/utils.h"

namespace tarvo {
namespace {

constexpr int kTransferPort = 7777;
constexpr const char* kMotionTopic = "move.last_error_with_setting";

// The numeric id of a received message: a non-negative integer; 0 (no request has it) when it
// is missing or of another kind.
std::uint64_t replyId(const Json::Value& message) {
  const Json::Value* id = internal::findMember(message, "id");
  if (!id) return 0;
  if (id->type() == Json::uintValue) return id->asUInt64();
  // A non-negative integer may be held as a signed value too, so both kinds are taken: 42 gives
  // 42, while -1 and "42" give 0.
  if (id->type() == Json::intValue && id->asInt64() >= 0) return id->asUInt64();
  return 0;
}

}  // namespace

// Held while a message is routed, so that a replacement waits for it; recursive, so that a
// callback may replace a callback on its own thread. Each callback is called through a copy of
// its pointer, which a replacement during the call leaves alive.
struct KService::Routing {
  std::recursive_mutex mutex;
  std::shared_ptr<const MessageCallback> motion;
  std::shared_ptr<const MessageCallback> notification;
};

// No transfer channel yet: config or stop makes it, and start passes over it while it is null.
KService::KService() : routing_(std::make_shared<Routing>()) {}

KService::KService(const std::string& remoteIp, int port)
    : remote_ip_(remoteIp),
      port_(port),
      routing_(std::make_shared<Routing>()),
      transfer_(std::make_shared<KTransfer>(remoteIp, kTransferPort)) {
  _bind();
}

KService::~KService() { stop(); }

void KService::config(const std::string& remoteIp, int port) {
  {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    remote_ip_ = remoteIp;
    port_ = port;
  }
  _bind();
  if (!transfer_) transfer_ = std::make_shared<KTransfer>();
  transfer_->config(remoteIp, kTransferPort);
}

void KService::start(std::error_code& ec) {
  // Cleared before the check, so that a start on a live link reports success.
  ec.clear();
  if (isConnected()) return;
  // Copied out so that peer_mutex_ is free during the connect: the connection handlers take it
  // through peerText for their log lines.
  std::string remoteIp;
  int port = 0;
  {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    remoteIp = remote_ip_;
    port = port_;
  }
  if (client_.start(remoteIp, port)) ec = internal::ApiErrorCode::networkConnection;
  if (!transfer_) return;
  // Reached after a failed main connect as well. The error stays in a local, so that the caller's
  // code tells of the main link alone.
  std::error_code transferError;
  transfer_->start(transferError);
  if (transferError) {
    internal::traceLine(spdlog::level::info, "uid: {} | FileTransfer connect failed ({})",
                        internal::GlobalLogger::uid, transferError.value());
  }
}

void KService::stop() {
  client_.stop();
  if (!transfer_) transfer_ = std::make_shared<KTransfer>();
  transfer_->stop();
}

bool KService::isConnected() const { return client_.isUp(); }

int KService::port() const {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  return port_;
}

std::string KService::remoteIp() const {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  return remote_ip_;
}

std::string KService::peerText() const {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  return remote_ip_ + ":" + std::to_string(port_);
}

void KService::setConnectionHandler(const std::function<void(bool)>& handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  connection_handler_ = handler;
}

// Returns a copy, so that the handler runs with handler_mutex_ free and may itself replace the
// handler.
std::function<void(bool)> KService::connectionHandler() {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  return connection_handler_;
}

void KService::setNotificationCallback(const MessageCallback& callback) {
  // Built before the lock is taken, so that copying the callback does not hold up routing.
  auto replacement = std::make_shared<const MessageCallback>(callback);
  std::lock_guard<std::recursive_mutex> lock(routing_->mutex);
  routing_->notification = std::move(replacement);
}

void KService::setMotionCallback(const MessageCallback& callback) {
  auto replacement = std::make_shared<const MessageCallback>(callback);
  std::lock_guard<std::recursive_mutex> lock(routing_->mutex);
  routing_->motion = std::move(replacement);
}

// The handlers hold a bare pointer to this service, which is why the destructor stops the client
// before the members go.
void KService::_bind() {
  client_.setConnectHandler([this](const std::error_code& outcome) { onConnect(outcome); });
  client_.setFrameHandler([this](std::string_view frame) { handleFrame(frame); });
  client_.setDisconnectHandler([this] { onDisconnect(); });
}

void KService::onConnect(const std::error_code& outcome) {
  // The handler hears nothing of a failed attempt; false is kept for onDisconnect.
  if (outcome) return;
  internal::traceLine(spdlog::level::info, "uid: {} | kService {} connect",
                      internal::GlobalLogger::uid, peerText());
  if (const auto handler = connectionHandler()) handler(true);
}

void KService::onDisconnect() {
  {
    // The same lock as in deliverReply, so a reply is either handed over before the loss is
    // handled or finds nobody waiting. Blocked requests are woken, while callbacks of asynchronous
    // commands are dropped without a call.
    std::lock_guard<std::mutex> lock(reply_mutex_);
    for (internal::ReplyWaiter* waiter : waiters_) waiter->abandon();
    callbacks_.clear();  // their replies would have come on the lost link
  }
  internal::traceLine(spdlog::level::info, "uid: {} | kService {} disconnect",
                      internal::GlobalLogger::uid, peerText());
  if (const auto handler = connectionHandler()) handler(false);
}

void KService::handleFrame(std::string_view frame) {
  Json::Value message;
  if (!internal::parseFrame(frame, message)) {
    internal::printError("解析Json错误");
    return;
  }
  // Every routed message has at least two members.
  if (!message.isObject() || message.size() == 1) return;
  // Asked before the reply lookup, so a message with a member "n" goes to a callback even if it
  // also carries the id of a waiting request.
  if (_isNotified(message)) return;
  deliverReply(replyId(message), message);
}

// With a member "n", the motion callback is chosen when "n" is an object holding kMotionTopic, and
// the notification callback otherwise; without "n", a text id means motion. The answer is true
// even when no callback is set, so that such a message is dropped and not looked up as a reply.
bool KService::_isNotified(const Json::Value& message) {
  // Only locals after a callback: it may have ended this service.
  const std::shared_ptr<Routing> routing = routing_;
  std::lock_guard<std::recursive_mutex> lock(routing->mutex);
  std::shared_ptr<const MessageCallback> callback;
  if (const Json::Value* topics = internal::findMember(message, "n")) {
    const bool motion = topics->isObject() && topics->isMember(kMotionTopic);
    callback = motion ? routing->motion : routing->notification;
  } else if (const Json::Value* id = internal::findMember(message, "id"); id && id->isString()) {
    callback = routing->motion;
  } else {
    return false;
  }
  // Both tests are needed: the pointer is null until a callback is set, and the function behind it
  // is empty when an empty one was set.
  if (callback && *callback) (*callback)(message);
  return true;
}

std::size_t KService::pendingRequests() {
  std::lock_guard<std::mutex> lock(reply_mutex_);
  return waiters_.size() + callbacks_.size();
}

// Hands the reply to one taker at most: a blocked request with this id comes first, then the
// callback of an asynchronous command.
void KService::deliverReply(std::uint64_t id, Json::Value& message) {
  std::unique_lock<std::mutex> lock(reply_mutex_);
  const auto waiting = std::find_if(waiters_.begin(), waiters_.end(),
                                    [id](const internal::ReplyWaiter* w) { return w->id() == id; });
  if (waiting != waiters_.end()) {
    (*waiting)->deliver(message);
    // The lock is held through the delivery, because the list only points to waiters it does not
    // own.
    return;
  }
  const auto registered = callbacks_.find(id);
  if (registered == callbacks_.end()) return;  // nobody waits for it: late, watch, id-less
  // Moved out and erased before the call, so that it runs once and no longer counts as pending.
  // With the lock released, the callback may send another command or end the service; nothing of
  // this object is touched after it returns.
  const MessageCallback callback = std::move(registered->second);
  callbacks_.erase(registered);
  lock.unlock();
  callback(message);
}

}  // namespace tarvo
