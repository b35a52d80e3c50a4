// Records handed from one real-time producer to one ordinary consumer without a lock: the
// producer never waits, never allocates and never fails. Records come out in the order they
// went in, each with the time it was offered; a full ring drops its oldest record for the
// newest, and the consumer may take the newest at once, passing over the older ones.
//
// The records live in a pool of slots made at construction, each a copy of a prototype, so
// records shaped like it are copied in without allocating. Each position of the ring names the
// slot that holds its record; the producer owns one slot more, the consumer one. An offer
// fills the producer's slot and swaps it into the ring, taking back the slot that stood there
// (an untaken record in it is dropped); a take swaps the consumer's slot in and reads the one
// it got out. Each swap is one atomic exchange, so neither side ever touches a slot the other
// holds.
//
// At most one thread offers and one takes at a time; a new producer (a new loop thread) may
// follow one that has ended, as long as the end happens before the next start.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvis::utils {

// T: copy-constructible and copy-assignable.
template <typename T>
class LoopHandOver {
 public:
  using Clock = std::chrono::steady_clock;

  // The largest number of positions: a position's entry names its slot in 16 bits.
  static constexpr std::size_t kMaxCapacity = 65534;

  // `capacity` positions (1 to kMaxCapacity), and a slot more for each side, each slot a copy
  // of `prototype`.
  LoopHandOver(std::size_t capacity, const T& prototype)
      : capacity_(std::clamp<std::size_t>(capacity, 1, kMaxCapacity)),
        slots_(capacity_ + 2, Slot{prototype, {}}),
        ring_(new std::atomic<std::uint64_t>[capacity_]),
        spare_(capacity_),
        mine_(capacity_ + 1) {
    for (std::size_t position = 0; position < capacity_; ++position) {
      ring_[position].store(Entry(kNoRecord, position), std::memory_order_relaxed);
    }
  }

  LoopHandOver(const LoopHandOver&) = delete;
  LoopHandOver& operator=(const LoopHandOver&) = delete;

  // ---- The producer's side --------------------------------------------------------------

  // Copies `record` into the ring, offered now; into a full ring in place of its oldest record.
  void Offer(const T& record) { Offer(record, Clock::now()); }
  void Offer(const T& record, Clock::time_point offered_at) {
    Slot& slot = slots_[spare_];
    slot.record = record;
    slot.offered_at = offered_at;
    const std::uint64_t sequence = offered_.load(std::memory_order_relaxed);
    const std::uint64_t replaced =
        ring_[sequence % capacity_].exchange(Entry(sequence, spare_), std::memory_order_acq_rel);
    spare_ = SlotOf(replaced);
    offered_.store(sequence + 1, std::memory_order_release);
  }

  // ---- The consumer's side --------------------------------------------------------------

  // When the oldest waiting record was offered; false when none waits. The record stays the
  // oldest waiting one, and a full ring no longer drops it.
  bool OldestOfferedAt(Clock::time_point& offered_at) {
    if (!HoldOldest()) return false;
    offered_at = slots_[mine_].offered_at;
    return true;
  }

  // Copies the oldest waiting record into `out`; false when none waits.
  bool Take(T& out) {
    if (!HoldOldest()) return false;
    HandOut(out);
    return true;
  }

  // Copies the newest record into `out`, the older ones that wait passed over (counted as
  // skipped); false when none waits.
  bool TakeNewest(T& out) {
    const std::uint64_t offered = offered_.load(std::memory_order_acquire);
    const std::uint64_t next = NextInRing();
    if (next >= offered) {
      // Nothing behind the held record: it is the newest.
      if (!held_.load(std::memory_order_relaxed)) return false;
    } else {
      const std::uint64_t newest = SwapOut((offered - 1) % capacity_);
      // The producer may have gone round the ring since: then it is newer still.
      skipped_.fetch_add(newest - unhanded_.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
      Hold(newest);
    }
    HandOut(out);
    return true;
  }

  // When the record the last Take or TakeNewest copied out was offered.
  Clock::time_point TakenOfferedAt() const { return slots_[mine_].offered_at; }

  // Records the consumer can still take: exact on its thread, a recent count on any other.
  std::size_t Waiting() const {
    // The consumer may run one record ahead of the count: the producer swaps a record into
    // the ring before it counts it.
    const std::uint64_t unhanded = unhanded_.load(std::memory_order_acquire);
    const std::uint64_t offered = offered_.load(std::memory_order_acquire);
    const std::uint64_t waiting = offered > unhanded ? offered - unhanded : 0;
    const std::uint64_t held = held_.load(std::memory_order_relaxed) ? 1 : 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(waiting, capacity_ + held));
  }

  // Records offered so far.
  std::uint64_t Offered() const { return offered_.load(std::memory_order_acquire); }
  // Records copied out by Take and TakeNewest so far.
  std::uint64_t Taken() const { return taken_.load(std::memory_order_relaxed); }
  // Records TakeNewest passed over so far.
  std::uint64_t Skipped() const { return skipped_.load(std::memory_order_relaxed); }
  // Records a full ring dropped before the consumer came to them, counted once it does.
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  static constexpr unsigned kSlotBits = 16;
  static constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << kSlotBits) - 1;
  static constexpr std::uint64_t kNoRecord = ~std::uint64_t{0};
  static_assert(kMaxCapacity + 2 <= kSlotMask + 1, "every slot has a name");

  struct Slot {
    T record;
    Clock::time_point offered_at;
  };

  // A position's entry: the record's sequence number plus one (0: no record) above the slot.
  static std::uint64_t Entry(std::uint64_t sequence, std::size_t slot) {
    return ((sequence + 1) << kSlotBits) | slot;
  }
  static std::size_t SlotOf(std::uint64_t entry) {
    return static_cast<std::size_t>(entry & kSlotMask);
  }
  static std::uint64_t SequenceOf(std::uint64_t entry) { return (entry >> kSlotBits) - 1; }

  // The consumer's: the sequence number of the oldest record still in the ring for it.
  std::uint64_t NextInRing() const {
    return unhanded_.load(std::memory_order_relaxed) +
           (held_.load(std::memory_order_relaxed) ? 1 : 0);
  }

  // Swaps the consumer's slot into `position` and returns the sequence number of the record it
  // got out, which the consumer's slot now holds. The position holds one: its sequence number
  // was offered, and only the consumer takes records out, each once.
  std::uint64_t SwapOut(std::size_t position) {
    const std::uint64_t entry =
        ring_[position].exchange(Entry(kNoRecord, mine_), std::memory_order_acq_rel);
    mine_ = SlotOf(entry);
    return SequenceOf(entry);
  }

  // The consumer's slot holds record `sequence`, the oldest not handed on; those before it are
  // gone.
  void Hold(std::uint64_t sequence) {
    held_.store(true, std::memory_order_relaxed);
    unhanded_.store(sequence, std::memory_order_release);
  }

  // Makes the consumer's slot hold the oldest waiting record; false when none waits.
  bool HoldOldest() {
    if (held_.load(std::memory_order_relaxed)) return true;
    const std::uint64_t offered = offered_.load(std::memory_order_acquire);
    std::uint64_t next = unhanded_.load(std::memory_order_relaxed);
    // A record got from the ring before the producer counted it counts as offered: the consumer
    // may be past the count it reads.
    if (next >= offered) return false;
    // A ring left behind by more than its positions holds only the newest of them.
    if (offered - next > capacity_) next = offered - capacity_;
    // The producer may have replaced that one meanwhile, even with the record it is still to
    // count: the one got out is newer.
    const std::uint64_t oldest = SwapOut(next % capacity_);
    dropped_.fetch_add(oldest - unhanded_.load(std::memory_order_relaxed),
                       std::memory_order_relaxed);
    Hold(oldest);
    return true;
  }

  // Copies the held record into `out` and marks it handed on.
  void HandOut(T& out) {
    out = slots_[mine_].record;
    held_.store(false, std::memory_order_relaxed);
    unhanded_.store(unhanded_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    taken_.fetch_add(1, std::memory_order_relaxed);
  }

  const std::size_t capacity_;
  std::vector<Slot> slots_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> ring_;
  std::size_t spare_;  // the producer's slot
  std::size_t mine_;   // the consumer's slot
  // Each count on a cache line of its own: the producer writes one, the consumer the others.
  alignas(64) std::atomic<std::uint64_t> offered_{0};
  // The consumer's: the sequence number of the oldest record neither handed on nor passed over
  // (the held one, if it holds one).
  alignas(64) std::atomic<std::uint64_t> unhanded_{0};
  std::atomic<bool> held_{false};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> skipped_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace orvis::utils
