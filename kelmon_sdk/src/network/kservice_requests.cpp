// KService: the requests and the exchange that matches a reply to its request.
#include <algorithm>

#include "kelmon_sdk/error_code.h"
#include "network/json_wire.h"
#include "network/kservice.h"
#include "network/link_timeouts.h"
#include "network/reply_waiter.h"

namespace tarvo {
namespace {

using internal::ApiErrorCode;

std::chrono::nanoseconds requestTimeout() { return internal::LinkTimeouts::current().request; }

}  // namespace

// One counter serves the whole process, so two threads or two KService objects do not draw the
// same id; the first is 1.
std::uint64_t KService::makeID() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

std::error_code KService::_rawSend(const Json::Value& message) {
  return client_.send(internal::toFrame(message));
}

// An async call returns right after the send with the id in `reply`, even when the send failed,
// and ignores `timeout`. A blocking call puts the whole reply message in `reply`, or leaves it as
// it was when `ec` is set.
void KService::_exec(Json::Value& request, Json::Value& reply, bool async, std::error_code& ec,
                     std::chrono::nanoseconds timeout) {
  ec.clear();
  const std::uint64_t id = makeID();
  request["id"] = Json::UInt64(id);
  if (async) {
    if (_rawSend(request)) ec = ApiErrorCode::networkConnection;
    reply = Json::UInt64(id);
    return;
  }

  awaitReply(id, internal::toFrame(request), reply, ec, timeout);
}

void KService::awaitReply(std::uint64_t id, std::string_view frame, Json::Value& reply,
                          std::error_code& ec, std::chrono::nanoseconds timeout) {
  internal::ReplyWaiter waiter(id);
  // The request waits under its id before it is sent, so that no reply can come first.
  std::unique_lock<std::mutex> lock(reply_mutex_);
  waiters_.push_back(&waiter);
  lock.unlock();
  // Sent with the mutex free, because the thread that delivers the reply needs it; wait also
  // expects `lock` released.
  const std::error_code sendError = client_.send(frame);
  const bool answered = !sendError && waiter.wait(lock, internal::boundedWait(timeout));
  // wait returns with the lock held, but a failed send skips wait and leaves it free.
  if (!lock.owns_lock()) lock.lock();
  // The waiter lives in this stack frame, so its pointer must leave the list before the return.
  // Order does not matter, so the last entry fills the gap: [A, B, C] without A becomes [C, B].
  const auto registered = std::find(waiters_.begin(), waiters_.end(), &waiter);
  *registered = waiters_.back();
  waiters_.pop_back();
  lock.unlock();
  if (sendError) {
    ec = ApiErrorCode::networkConnection;
  } else if (!answered) {
    // A wait ended by abandon has no reply either, so it gets this code too.
    ec = ApiErrorCode::timeout;
  } else {
    reply = std::move(waiter.reply());
  }
}

void KService::exchangeNamed(const char* kind, const std::string& name, const Json::Value& params,
                             Json::Value& reply, std::error_code& ec,
                             std::chrono::nanoseconds timeout) {
  ec.clear();
  const std::uint64_t id = makeID();
  internal::FrameBuffer frame;
  internal::writeNamedRequest(kind, name, params, id, frame);
  Json::Value message;
  awaitReply(id, frame.view(), message, ec, timeout);
  if (ec) return;
  // Looked up first, because operator[] below would add a missing member as null and pass it off
  // as the answer.
  if (!internal::findMember(message, kind, name)) {
    ec = ApiErrorCode::responseUnresolved;
    return;
  }
  reply = std::move(message[kind][name]);
}

void KService::get(const std::string& key, Json::Value& reply, std::error_code& ec) {
  // `reply` is parameters and result at once. That works because exchangeNamed writes the
  // parameters into the frame before it assigns the reply; on failure they stay in `reply`.
  exchangeNamed("g", key, reply, reply, ec, requestTimeout());
}

void KService::get(const std::string& key, const Json::Value& params, Json::Value& reply,
                   std::error_code& ec) {
  exchangeNamed("g", key, params, reply, ec, requestTimeout());
}

void KService::get(const std::vector<std::string>& keys, const std::vector<Json::Value>& params,
                   Json::Value& reply, std::error_code& ec) {
  if (keys.size() != params.size()) {
    ec = ApiErrorCode::argumentInvalid;
    return;
  }
  Json::Value request;
  // Made an object at once, so that an empty `keys` sends {} and not null. A repeated key keeps
  // its last parameters: keys a, a with 1, 2 send {"a": 2}.
  Json::Value& names = request["g"] = Json::Value(Json::objectValue);
  for (std::size_t i = 0; i < keys.size(); ++i) names[keys[i]] = params[i];
  Json::Value message;
  _exec(request, message, false, ec, requestTimeout());
  if (ec) return;
  const Json::Value* values = internal::findMember(message, "g");
  if (!values || !values->isObject()) {
    ec = ApiErrorCode::responseUnresolved;
    return;
  }
  reply = *values;
}

int KService::_set(const std::string& key, const Json::Value& value, std::error_code& ec) {
  Json::Value result;
  exchangeNamed("s", key, value, result, ec, requestTimeout());
  if (ec) return 0;
  if (!result.isInt()) {
    ec = ApiErrorCode::responseUnresolved;
    return 0;
  }
  return result.asInt();
}

void KService::set(const std::string& key, const Json::Value& value, std::error_code& ec) {
  const int result = _set(key, value, ec);
  // The 0 that _set returns on failure must not replace the error already in `ec`.
  if (!ec) ec = internal::make_error_code(result);
}

void KService::command(const std::string& name, const Json::Value& params, Json::Value& reply,
                       std::error_code& ec, std::chrono::nanoseconds timeout) {
  exchangeNamed("c", name, params, reply, ec, timeout);
}

// Unlike the named form, this one does not unpack the reply: a blocking call hands over the
// message as _exec received it.
void KService::command(const Json::Value& payload, Json::Value& reply, bool async,
                       std::error_code& ec, std::chrono::nanoseconds timeout) {
  Json::Value request;
  request["c"] = payload;
  _exec(request, reply, async, ec, timeout);
}

void KService::command(const std::string& name, const Json::Value& params,
                       const MessageCallback& callback, std::error_code& ec) {
  ec.clear();
  const std::uint64_t id = makeID();
  internal::FrameBuffer frame;
  internal::writeNamedRequest("c", name, params, id, frame);
  // In place before the request leaves, so that an immediate reply finds it.
  if (callback) {
    std::lock_guard<std::mutex> lock(reply_mutex_);
    callbacks_[id] = callback;
  }
  // send returns an error code, so false means sent. After a failure the entry is taken out again,
  // or it would stay in callbacks_ for a request that never left.
  if (!client_.send(frame.view())) return;
  ec = ApiErrorCode::networkConnection;
  std::lock_guard<std::mutex> lock(reply_mutex_);
  callbacks_.erase(id);
}

// The caller's text id takes the place of a makeID number and nothing is registered under it here,
// so `ec` tells only whether the send worked.
void KService::command(const Json::Value& payload, const std::string& id, std::error_code& ec) {
  ec.clear();
  Json::Value request;
  request["c"] = payload;
  request["id"] = id;
  if (_rawSend(request)) ec = ApiErrorCode::networkConnection;
}

void KService::watch(const std::string& topic, bool enable, std::error_code& ec) {
  ec.clear();
  internal::FrameBuffer frame;
  // No waiter or callback is kept for this id, so the call does not report the controller's
  // answer.
  internal::writeNamedRequest("w", topic, Json::Value(enable), makeID(), frame);
  if (client_.send(frame.view())) ec = ApiErrorCode::networkConnection;
}

}  // namespace tarvo
