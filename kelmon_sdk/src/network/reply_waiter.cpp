#include "network/reply_waiter.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace tarvo::internal {
namespace {

// How long a wait spins before it sleeps: a few loopback round trips, short beside the
// replies of a controller across a network, which are waited for asleep. The spin yields the
// processor at each look, so it holds back no thread that is ready to run (the real-time loop
// among them).
constexpr std::chrono::microseconds kSpin{100};

}  // namespace

void ReplyWaiter::deliver(Json::Value& reply) {
  reply_ = std::move(reply);
  answered_ = true;
  abandon();
}

void ReplyWaiter::abandon() {
  ended_.store(true, std::memory_order_release);
  cv_.notify_one();
}

bool ReplyWaiter::wait(std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point spinEnd = start + std::min<std::chrono::nanoseconds>(timeout, kSpin);
  while (!ended_.load(std::memory_order_acquire) && Clock::now() < spinEnd) {
    std::this_thread::yield();
  }
  // Taken even after a spin that saw the end: the ending thread may still be notifying.
  lock.lock();
  cv_.wait_until(lock, start + timeout, [this] { return ended_.load(std::memory_order_relaxed); });
  return answered_;
}

}  // namespace tarvo::internal
