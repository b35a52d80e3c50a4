#include "vardek_machine/log_line_ring.h"

#include <algorithm>

namespace vardek::detail {

namespace {

// The place this thread has taken and not yet posted, for a signal handler on this thread. The
// place is stored before the ring, and the ring cleared first, so the handler never pairs a ring
// with a place of another.
struct OwnPlace {
  const LineRing* ring;
  LineRing::Place place;
};
thread_local OwnPlace own_place{nullptr, 0};

// How many places of the reserve this thread's lines hold; shared with those lines, which the
// writer may release after the thread has ended.
thread_local std::shared_ptr<std::atomic<std::size_t>> own_reserve_account;

void ForgetOwnPlace() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  own_place.ring = nullptr;
}

}  // namespace

LineRing::LineRing(std::size_t capacity, std::size_t reserve, std::size_t source_share)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      reserve_(std::min(reserve, capacity_)),
      source_share_(source_share),
      slots_(capacity_) {}

std::optional<LineRing::Place> LineRing::Admit(spdlog::level::level_enum level) {
  const std::uint64_t ordinary = capacity_ - reserve_;
  const std::uint64_t limit = level >= spdlog::level::warn ? capacity_ : ordinary;
  std::uint64_t admitted = 0;
  bool in_reserve = false;
  for (;;) {
    // Released first: every place released was admitted before, so the difference never wraps.
    const std::uint64_t released = released_.load(std::memory_order_acquire);
    admitted = admitted_.load(std::memory_order_relaxed);
    const std::uint64_t used = admitted - released;
    in_reserve = used >= ordinary;
    if (in_reserve && used < limit && !own_reserve_account) {
      own_reserve_account = std::make_shared<std::atomic<std::size_t>>(0);
    }
    if (used >= limit || (in_reserve && own_reserve_account->load() >= source_share_)) {
      refused_.fetch_add(1, std::memory_order_relaxed);
      return std::nullopt;
    }
    own_place.place = admitted;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    own_place.ring = this;
    if (admitted_.compare_exchange_weak(admitted, admitted + 1, std::memory_order_acq_rel,
                                        std::memory_order_relaxed)) {
      break;
    }
    ForgetOwnPlace();
  }
  if (in_reserve) {
    own_reserve_account->fetch_add(1);
    slots_[admitted % capacity_].line.reserve_account = own_reserve_account;
  }
  return admitted;
}

void LineRing::Post(Place place, const spdlog::details::log_msg& msg) noexcept {
  Line& line = slots_[place % capacity_].line;
  line.level = msg.level;
  line.source = msg.source;
  line.time = msg.time;
  line.thread_id = msg.thread_id;
  try {
    line.text.assign(msg.payload.data(), msg.payload.size());
    line.withdrawn = false;
  } catch (...) {
    line.withdrawn = true;
  }
  Publish(place);
}

void LineRing::Publish(Place place) noexcept {
  // Sequentially consistent: the writer looks at the place again after it said that it sleeps.
  slots_[place % capacity_].posted.store(place + 1, std::memory_order_seq_cst);
  std::uint64_t end = posted_end_.load(std::memory_order_relaxed);
  while (end < place + 1 &&
         !posted_end_.compare_exchange_weak(end, place + 1, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
  }
  ForgetOwnPlace();
}

bool LineRing::NextPosted() const {
  const std::uint64_t place = released_.load(std::memory_order_relaxed);
  return slots_[place % capacity_].posted.load(std::memory_order_seq_cst) == place + 1;
}

bool LineRing::Take(Line& line) {
  if (!NextPosted()) return false;
  const std::uint64_t place = released_.load(std::memory_order_relaxed);
  Line& held = slots_[place % capacity_].line;
  line.level = held.level;
  line.source = held.source;
  line.time = held.time;
  line.thread_id = held.thread_id;
  line.withdrawn = held.withdrawn;
  line.text.swap(held.text);
  if (held.text.capacity() > kKeptTextBytes) {
    std::string().swap(held.text);
  } else {
    held.text.clear();
  }
  if (held.reserve_account) {
    held.reserve_account->fetch_sub(1);
    held.reserve_account.reset();
  }
  released_.store(place + 1, std::memory_order_release);
  return true;
}

std::uint64_t LineRing::PostedEndBeforeOwnPlace() const {
  const std::uint64_t end = PostedEnd();
  if (own_place.ring != this) return end;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return std::min(end, own_place.place);
}

}  // namespace vardek::detail
