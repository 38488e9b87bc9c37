#include "HeapAllocationCounter.h"
#include <atomic>
#include <cstdlib>
#include <new>

// The replacements live in a file of their own, kept out of batched compilation: the compiler
// then never sees a block from operator new given to free() and warns of a mismatch that is none.

namespace {
std::atomic<uint64_t> allocations{0};
} // namespace

uint64_t heapAllocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
