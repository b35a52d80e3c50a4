/*
 * Replaces the program's global operator new and delete with versions on malloc and free, and can
 * run an action once from inside an allocation. Arming stores a size and a function for the
 * calling thread; both forms of new go through Allocate, which compares each request with them.
 */
#include "probe_allocation_hook.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

namespace logger_test {

namespace {

thread_local std::size_t armed_bytes = 0;
thread_local void (*armed_action)() = nullptr;

constexpr char kTaken[] = "allocation hook taken\n";

void* Allocate(std::size_t size) {
  if (armed_action != nullptr && size >= armed_bytes) {
    void (*const action)() = armed_action;
    // Disarmed before the action runs, so an allocation inside the action does not start it again.
    armed_action = nullptr;
    write(STDERR_FILENO, kTaken, sizeof(kTaken) - 1);
    action();
  }
  // malloc(0) may return null, which would pass for exhausted memory here.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void ArmAllocationHook(std::size_t bytes, void (*action)()) {
  armed_bytes = bytes;
  armed_action = action;
}

}  // namespace logger_test

void* operator new(std::size_t size) { return logger_test::Allocate(size); }
void* operator new[](std::size_t size) { return logger_test::Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
