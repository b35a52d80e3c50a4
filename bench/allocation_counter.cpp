#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocations{0};
thread_local std::size_t thread_allocations = 0;
}  // namespace

std::size_t bench_support::AllocationCount() { return allocations; }
std::size_t bench_support::ThreadAllocationCount() { return thread_allocations; }

// The compiler takes a replaced operator delete that frees what the replaced operator new
// allocated for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++allocations;
  ++thread_allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
