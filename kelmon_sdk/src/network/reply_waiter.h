// The wait of one blocking request for its reply. It lives on the requesting thread's stack;
// the I/O thread ends it, under the owner's mutex, with the reply or with the loss of the link.
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarvo::internal {

// A reply that comes soon after the send is waited for by spinning, since it comes before a
// sleeping thread would be woken; a later one is waited for asleep.
class ReplyWaiter {
 public:
  explicit ReplyWaiter(std::uint64_t id) : id_(id) {}
  ReplyWaiter(const ReplyWaiter&) = delete;
  ReplyWaiter& operator=(const ReplyWaiter&) = delete;

  std::uint64_t id() const { return id_; }

  // Under the owner's mutex. The reply, a later one replacing an earlier one; then the end of
  // the wait, with or without a reply.
  void deliver(Json::Value& reply);
  void abandon();

  // With `lock`, on the owner's mutex, released: waits until the wait ends or `timeout` has
  // passed, and returns with `lock` held whether a reply came.
  bool wait(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds timeout);
  // The reply, once wait has returned true.
  Json::Value& reply() { return reply_; }

 private:
  const std::uint64_t id_;
  std::atomic<bool> ended_{false};
  bool answered_ = false;
  Json::Value reply_;
  std::condition_variable cv_;
};

}  // namespace tarvo::internal
