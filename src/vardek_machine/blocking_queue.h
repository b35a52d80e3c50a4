// Bounded FIFO hand-over between threads. A full queue drops its oldest elements on push,
// so with capacity 1 it always holds the latest value. Capacity 0 means unbounded.
#pragma once

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>

namespace orvis::utils {

template <typename T>
class BlockingQueue {
 public:
  explicit BlockingQueue(unsigned long max_size) : _max_size(max_size) {}

  // Into a full queue the value is copied over the oldest element, which then goes to the back:
  // what a drop and an append would leave, without freeing and allocating the element's storage
  // again (a record of lists pushed into a full queue of capacity 1 allocates nothing).
  void Push(const T& value) {
    PushQuietly(value);
    WakeWaiters();
  }

  // Push without waking a waiting reader, for a pusher that must not pay for a wake-up (a
  // real-time cycle): the element waits for WakeWaiters, or for a reader's next look.
  void PushQuietly(const T& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_max_size != 0 && _queue.size() >= _max_size) {
      _queue.front() = value;
      std::rotate(_queue.begin(), _queue.begin() + 1, _queue.end());
    } else {
      _queue.push_back(value);
    }
  }

  // A waiter that takes and one that only looks may both wait: both are woken.
  void WakeWaiters() { _cond.notify_all(); }

  // Blocks until an element is there, then removes and returns it.
  T Pop() {
    std::unique_lock<std::mutex> lock(_mutex);
    _cond.wait(lock, [this] { return !_queue.empty(); });
    assert(!_queue.empty());
    T front(std::move(_queue.front()));
    _queue.pop_front();
    return front;
  }

  // Blocks until an element is there, then returns a copy and leaves it in place.
  T Front() {
    std::unique_lock<std::mutex> lock(_mutex);
    _cond.wait(lock, [this] { return !_queue.empty(); });
    assert(!_queue.empty());
    return _queue.front();
  }

  // Copies the front element without waiting; false when the queue is empty.
  bool TryFront(T& out) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_queue.empty()) return false;
    out = _queue.front();
    return true;
  }

  // Waits at most `timeout_s` seconds, counted in whole microseconds, for an element.
  // Time-outs beyond the 32-bit microsecond range are clamped to its largest value.
  bool TimedPop(T& out, double timeout_s) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!AwaitElement(lock, timeout_s)) return false;
    out = std::move(_queue.front());
    _queue.pop_front();
    return true;
  }

  // TimedPop's wait, leaving the element in place.
  bool TimedFront(T& out, double timeout_s) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!AwaitElement(lock, timeout_s)) return false;
    out = _queue.front();
    return true;
  }

  unsigned long Size() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queue.size();
  }

  // Removes every element; wakes nobody.
  void Clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.clear();
  }

 private:
  // With `lock` held on _mutex: false when the queue is still empty after `timeout_s`.
  bool AwaitElement(std::unique_lock<std::mutex>& lock, double timeout_s) {
    return _cond.wait_for(lock, ToMicroseconds(timeout_s), [this] { return !_queue.empty(); });
  }

  static std::chrono::microseconds ToMicroseconds(double seconds) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
    const double micros = seconds * 1000000.0;
    if (!(micros > 0.0)) return std::chrono::microseconds(0);  // also NaN
    if (micros >= kMax) return std::chrono::microseconds(std::numeric_limits<int32_t>::max());
    return std::chrono::microseconds(static_cast<int32_t>(micros));
  }

  mutable std::mutex _mutex;
  std::condition_variable _cond;
  std::deque<T> _queue;
  uint64_t _max_size;
};

}  // namespace orvis::utils
