/*
 * Defines the host byte-order flag, a relaxed atomic because no other data is published through
 * it.
 */
#include "network/binary_io.h"

namespace tarvo::internal {

std::atomic<bool> isLittleEndian{true};

void initEndian() {
  const int one = 1;
  unsigned char lowest = 0;
  std::memcpy(&lowest, &one, 1);
  isLittleEndian.store(lowest == 1, std::memory_order_relaxed);
}

}  // namespace tarvo::internal
