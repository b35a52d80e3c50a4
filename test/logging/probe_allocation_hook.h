// The logger probe's own operator new: armed on a thread, the first allocation there of at least
// a chosen size runs a chosen action before it allocates. The probe so stops a logging thread
// inside the logger, where the logger copies a line of that size.
#pragma once

#include <cstddef>

namespace logger_test {

// Runs `action` at the next allocation of `bytes` or more on this thread, once.
void ArmAllocationHook(std::size_t bytes, void (*action)());

}  // namespace logger_test
