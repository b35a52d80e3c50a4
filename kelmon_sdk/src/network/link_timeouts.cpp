#include "network/link_timeouts.h"

#include <algorithm>
#include <mutex>

namespace tarvo::internal {
namespace {

std::mutex timeoutsMutex;
LinkTimeouts timeouts;

// Far beyond any wait of the link, far below the clocks' range.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 10);

}  // namespace

LinkTimeouts LinkTimeouts::current() {
  std::lock_guard<std::mutex> lock(timeoutsMutex);
  return timeouts;
}

void LinkTimeouts::set(const LinkTimeouts& value) {
  std::lock_guard<std::mutex> lock(timeoutsMutex);
  timeouts = value;
}

std::chrono::nanoseconds boundedWait(std::chrono::nanoseconds timeout) {
  return std::min(timeout, kLongestWait);
}

}  // namespace tarvo::internal
