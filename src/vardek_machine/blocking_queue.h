// Bounded FIFO hand-over between threads. A full queue drops its oldest elements on push,
// so with capacity 1 it always holds the latest value. Capacity 0 means unbounded.
//
// The elements live in slots kept for the queue's life: a push copies into a slot and a pop
// copies out of it, so a slot keeps the storage its element's lists took once (a record of
// lists pushed after a pop allocates nothing). A bounded queue has its slots from the start;
// an unbounded one adds slots as it grows.
//
// A producer that hands on one element at a time can wait until the queue is empty
// (AwaitEmpty): the pop that empties it, or a clear, wakes it; while nobody waits so, a pop
// signals nothing.
#pragma once

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace orvis::utils {

// T: default-constructible and copy-assignable.
template <typename T>
class BlockingQueue {
 public:
  explicit BlockingQueue(unsigned long max_size) : _slots(max_size), _max_size(max_size) {}

  // Into a full queue the value is copied over the oldest element, which then counts as the
  // newest.
  void Push(const T& value) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      if (_max_size != 0 && _count >= _max_size) {
        _slots[_head] = value;
        _head = Next(_head);
      } else {
        if (_count == _slots.size()) Grow();
        _slots[Index(_count)] = value;
        ++_count;
      }
    }
    // A waiter that takes and one that only looks may both wait: both are woken.
    _cond.notify_all();
  }

  // Blocks until an element is there, then removes and returns it.
  T Pop() {
    std::unique_lock<std::mutex> lock(_mutex);
    _cond.wait(lock, [this] { return _count != 0; });
    assert(_count != 0);
    T front(_slots[_head]);
    RemoveFront();
    return front;
  }

  // Blocks until an element is there, then returns a copy and leaves it in place.
  T Front() {
    std::unique_lock<std::mutex> lock(_mutex);
    _cond.wait(lock, [this] { return _count != 0; });
    assert(_count != 0);
    return _slots[_head];
  }

  // Copies the front element without waiting; false when the queue is empty.
  bool TryFront(T& out) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_count == 0) return false;
    out = _slots[_head];
    return true;
  }

  // Waits at most `timeout_s` seconds, counted in whole microseconds, for an element, and
  // copies it into `out` (whose storage it reuses) and removes it. Time-outs beyond the 32-bit
  // microsecond range are clamped to its largest value.
  bool TimedPop(T& out, double timeout_s) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!AwaitElement(lock, timeout_s)) return false;
    out = _slots[_head];
    RemoveFront();
    return true;
  }

  // TimedPop's wait, leaving the element in place.
  bool TimedFront(T& out, double timeout_s) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!AwaitElement(lock, timeout_s)) return false;
    out = _slots[_head];
    return true;
  }

  // TimedFront's wait for a front element that `wanted` accepts: each push looks again.
  template <typename Wanted>
  bool TimedFrontIf(T& out, double timeout_s, Wanted wanted) {
    std::unique_lock<std::mutex> lock(_mutex);
    const auto found = [&] { return _count != 0 && wanted(static_cast<const T&>(_slots[_head])); };
    const std::chrono::microseconds timeout = ToMicroseconds(timeout_s);
    if (!(timeout.count() == 0 ? found() : _cond.wait_for(lock, timeout, found))) return false;
    out = _slots[_head];
    return true;
  }

  // Waits until the queue is empty, at most until `deadline`; false when it still holds an
  // element then.
  bool AwaitEmpty(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(_mutex);
    ++_empty_waiters;
    const bool empty = _emptied.wait_until(lock, deadline, [this] { return _count == 0; });
    --_empty_waiters;
    return empty;
  }

  unsigned long Size() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _count;
  }

  // Removes every element; wakes no reader, only those awaiting an empty queue.
  void Clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _head = 0;
    _count = 0;
    WakeEmptyWaiters();
  }

 private:
  // With `lock` held on _mutex: false when the queue is still empty after `timeout_s`. A
  // time-out under a microsecond only looks, without a system call.
  bool AwaitElement(std::unique_lock<std::mutex>& lock, double timeout_s) {
    const std::chrono::microseconds timeout = ToMicroseconds(timeout_s);
    if (timeout.count() == 0) return _count != 0;
    return _cond.wait_for(lock, timeout, [this] { return _count != 0; });
  }

  static std::chrono::microseconds ToMicroseconds(double seconds) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
    const double micros = seconds * 1000000.0;
    if (!(micros > 0.0)) return std::chrono::microseconds(0);  // also NaN
    if (micros >= kMax) return std::chrono::microseconds(std::numeric_limits<int32_t>::max());
    return std::chrono::microseconds(static_cast<int32_t>(micros));
  }

  // The slot `offset` places behind the front; under _mutex, with slots there.
  std::size_t Index(std::size_t offset) const { return (_head + offset) % _slots.size(); }
  std::size_t Next(std::size_t slot) const { return (slot + 1) % _slots.size(); }

  // Under _mutex, with an element there.
  void RemoveFront() {
    _head = Next(_head);
    --_count;
    WakeEmptyWaiters();
  }

  // Under _mutex: no call into the condition variable while nobody awaits an empty queue.
  void WakeEmptyWaiters() {
    if (_count == 0 && _empty_waiters != 0) _emptied.notify_all();
  }

  // An unbounded queue's slots doubled, the elements moved to the front in their order.
  void Grow() {
    std::vector<T> slots(std::max<std::size_t>(1, 2 * _slots.size()));
    for (std::size_t k = 0; k < _count; ++k) slots[k] = std::move(_slots[Index(k)]);
    _slots = std::move(slots);
    _head = 0;
  }

  mutable std::mutex _mutex;
  std::condition_variable _cond;     // an element pushed
  std::condition_variable _emptied;  // the last element taken
  int _empty_waiters = 0;            // threads in AwaitEmpty
  std::vector<T> _slots;
  std::size_t _head = 0;   // the oldest element's slot
  std::size_t _count = 0;  // elements held
  uint64_t _max_size;
};

}  // namespace orvis::utils
