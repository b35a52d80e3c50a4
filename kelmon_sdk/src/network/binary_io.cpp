#include "network/binary_io.h"

namespace tarvo::internal {

std::atomic<bool> isLittleEndian{true};

}  // namespace tarvo::internal
