// The freshness of the state a real-time loop decoded, read from the library's count of cycles
// without a packet within the receive time-out: a cycle whose count did not grow has a new
// state packet. Too many stale cycles in a row mean the state stream is lost.
#pragma once

#include <cstdint>

#include "vardek_machine/logger.h"

namespace orvis::arm_control::machine::tarvo_machine {

// Stale cycles in a row that end a real-time motion.
inline constexpr int kStateLostCycles = 100;

class StateWatch {
 public:
  explicit StateWatch(int max_stale_cycles) : max_stale_cycles_(max_stale_cycles) {}

  // Once per cycle with the loop's time-out count; false, with an ERROR line, once more than
  // the bound of cycles in a row came without a state packet.
  bool Update(std::uint64_t timeouts) {
    fresh_ = timeouts <= timeouts_seen_;
    stale_cycles_ = fresh_ ? 0 : stale_cycles_ + 1;
    timeouts_seen_ = timeouts;
    if (stale_cycles_ <= max_stale_cycles_) return true;
    VARDEK_ERROR("rt state lost: {} cycles in a row without a state packet", stale_cycles_);
    return false;
  }

  // Whether the last cycle came with a new state packet.
  bool fresh() const { return fresh_; }

 private:
  const int max_stale_cycles_;
  std::uint64_t timeouts_seen_ = 0;
  int stale_cycles_ = 0;
  bool fresh_ = true;
};

}  // namespace orvis::arm_control::machine::tarvo_machine
