// Heap allocations made through operator new on the calling thread. Linking
// thread_allocations.cpp replaces the program's operator new with one that counts.
#pragma once

#include <cstddef>

namespace queue_test {

std::size_t ThreadAllocations();

}  // namespace queue_test
