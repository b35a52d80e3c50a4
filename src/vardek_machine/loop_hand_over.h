// Records handed from one real-time producer to one ordinary consumer: a ring of slots made at
// construction, two atomic counts and no lock, so the producer never waits on the consumer.
// Records come out in the order they went in. A slot keeps the storage its records' lists
// took, and every slot starts as a copy of a prototype: records shaped like it are copied in
// without allocating. A full ring refuses a record and counts it.
//
// At most one thread offers and one takes at a time; a new producer (a new loop thread) may
// follow one that has ended, as long as the end happens before the next start.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvis::utils {

// T: copy-constructible and copy-assignable.
template <typename T>
class LoopHandOver {
 public:
  // `capacity` slots (at least one), each a copy of `prototype`.
  LoopHandOver(std::size_t capacity, const T& prototype)
      : slots_(std::max<std::size_t>(capacity, 1), prototype) {}

  LoopHandOver(const LoopHandOver&) = delete;
  LoopHandOver& operator=(const LoopHandOver&) = delete;

  // The producer's side: copies `record` into the next free slot; false, and counted as
  // refused, when every slot holds a record not yet taken.
  bool Offer(const T& record) {
    const std::uint64_t offered = offered_.load(std::memory_order_relaxed);
    if (offered - taken_.load(std::memory_order_acquire) >= slots_.size()) {
      refused_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    slots_[offered % slots_.size()] = record;
    offered_.store(offered + 1, std::memory_order_release);
    return true;
  }

  // The consumer's side: copies the oldest record into `out` and frees its slot; false when
  // none waits.
  bool Take(T& out) {
    const std::uint64_t taken = taken_.load(std::memory_order_relaxed);
    if (taken == offered_.load(std::memory_order_acquire)) return false;
    out = slots_[taken % slots_.size()];
    taken_.store(taken + 1, std::memory_order_release);
    return true;
  }

  // The consumer's side: copies the newest record into `out` and frees every slot, the older
  // records unread; false when none waits.
  bool TakeNewest(T& out) {
    const std::uint64_t offered = offered_.load(std::memory_order_acquire);
    if (taken_.load(std::memory_order_relaxed) == offered) return false;
    out = slots_[(offered - 1) % slots_.size()];
    taken_.store(offered, std::memory_order_release);
    return true;
  }

  // Records offered and not yet taken; on the consumer's thread none of them goes away.
  std::size_t Waiting() const {
    const std::uint64_t taken = Taken();
    return static_cast<std::size_t>(Offered() - taken);
  }

  // Records offered so far, refused ones left out.
  std::uint64_t Offered() const { return offered_.load(std::memory_order_acquire); }
  // Records taken so far, those TakeNewest passed over among them.
  std::uint64_t Taken() const { return taken_.load(std::memory_order_acquire); }
  // Records the full ring has refused so far.
  std::uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }

 private:
  std::vector<T> slots_;
  // Each count on a cache line of its own: the producer writes one, the consumer the other.
  alignas(64) std::atomic<std::uint64_t> offered_{0};
  alignas(64) std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> refused_{0};
};

}  // namespace orvis::utils
