// Replaces the global operator new of the program it is linked into, to count allocations.
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
std::atomic<long> allocations{0};
}  // namespace

namespace Quorvex::test {
void countAllocationsOnThisThread() { counting = true; }
long countedAllocations() { return allocations.load(); }
}  // namespace Quorvex::test

void *operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void *block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void *block) noexcept { std::free(block); }
void operator delete(void *block, std::size_t) noexcept { std::free(block); }
