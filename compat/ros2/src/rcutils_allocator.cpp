/*
 * Supplies the default allocator as four thin wrappers over the C heap, which ignore their
 * trailing state argument, so the state is returned as null.
 */
#include <cstdlib>

#include "rcutils/allocator.h"

namespace {

void* Allocate(size_t size, void*) { return std::malloc(size); }
void Deallocate(void* pointer, void*) { std::free(pointer); }
void* Reallocate(void* pointer, size_t size, void*) { return std::realloc(pointer, size); }
void* ZeroAllocate(size_t count, size_t size, void*) { return std::calloc(count, size); }

}  // namespace

extern "C" rcutils_allocator_t rcutils_get_default_allocator(void) {
  return {Allocate, Deallocate, Reallocate, ZeroAllocate, nullptr};
}
