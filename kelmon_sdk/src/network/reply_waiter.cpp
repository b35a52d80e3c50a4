#include "network/reply_waiter.h"

#include <algorithm>
#include <utility>

namespace tarvo::internal {
namespace {

// How long a wait spins before it sleeps: a few loopback round trips, short beside the
// replies of a controller across a network, which are waited for asleep.
constexpr std::chrono::microseconds kSpin{100};

// Tells the core that the thread spins, so that it yields to its sibling.
inline void relaxWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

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
  while (!ended_.load(std::memory_order_acquire) && Clock::now() < spinEnd) relaxWhileSpinning();
  // Taken even after a spin that saw the end: the ending thread may still be notifying.
  lock.lock();
  cv_.wait_until(lock, start + timeout, [this] { return ended_.load(std::memory_order_relaxed); });
  return answered_;
}

}  // namespace tarvo::internal
