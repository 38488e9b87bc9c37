// The heap of a program's small blocks.
//
// A request allocates and frees some twenty thousand small blocks (objects, their strings and
// control blocks, SQLite's parse trees). The C library's allocator keeps only seven freed blocks
// of a size per thread at hand; beyond them each free and each allocation goes through its bins,
// and a larger free sweeps the small ones together: some 130 instructions a call on average, a
// quarter of a share save's instructions. Here every block of up to kLargestBlock bytes comes
// from a slab of blocks of one size, and a freed block goes onto its thread's list of that size,
// to be handed out again first: a few instructions either way. Larger blocks stay with the C
// library.
//
// The slabs are carved from one range of addresses reserved at the first allocation and mapped
// only where a block is used, so a block is told from the C library's by its address, and its
// size by its slab's header. Memory a program frees stays in its lists for its next blocks of
// the size: the programs run one request and end. A thread that ends hands its lists to the
// threads after it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace program_heap {

// The largest block served here; larger ones are the C library's.
inline constexpr std::size_t kLargestBlock = 512;

// A block of at least `size` bytes (at most kLargestBlock), aligned to 16 bytes; null when the
// reserved range is spent or could not be reserved, and the caller goes to the C library.
[[nodiscard]] inline void* allocate(std::size_t size) noexcept;

// Whether `pointer` lies in a block of this heap (a null pointer does not).
[[nodiscard]] inline bool owns(const void* pointer) noexcept;

// The bytes usable in a block of this heap.
[[nodiscard]] inline std::size_t blockSize(const void* block) noexcept;

// A block of this heap back to its size's free list; the sized form skips reading the slab, for
// callers that know the size they asked for.
inline void release(void* block) noexcept;
inline void release(void* block, std::size_t size) noexcept;

// The quick paths are inline: they are most of a program's allocations.
namespace detail {

inline constexpr std::size_t kGranule = 16;
inline constexpr std::size_t kClasses = kLargestBlock / kGranule;
inline constexpr std::size_t kSlab = 64 * 1024;

constexpr std::size_t classOf(std::size_t size) {
    return size ? (size - 1) / kGranule : 0;
}
constexpr std::size_t classSize(std::size_t sizeClass) {
    return (sizeClass + 1) * kGranule;
}

struct FreeBlock {
    FreeBlock* next;
};

// The blocks a thread holds: its freed blocks by class, and the part of its slab of each class
// not handed out yet. Zero at a thread's start, and nothing to destroy: its first allocation
// finds nothing and enrols the thread (refill()).
enum class ThreadState : unsigned char { Fresh, Enrolled, Retired };
struct ThreadCache {
    FreeBlock* free[kClasses];
    char* next[kClasses];
    char* end[kClasses];
    ThreadState state;
};
extern constinit thread_local ThreadCache tCache;

// The reserved range, published once before any block of it exists.
extern std::atomic<std::uintptr_t> gBase;
extern std::atomic<std::uintptr_t> gEnd;

[[nodiscard]] void* refill(std::size_t sizeClass) noexcept;
void releaseUnenrolled(void* block, std::size_t sizeClass) noexcept;

inline std::size_t classOfBlock(const void* block) {
    return *reinterpret_cast<const std::uint32_t*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlab - 1));
}

inline void push(FreeBlock*& list, void* block) {
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = list;
    list = freed;
}

inline void releaseOfClass(void* block, std::size_t sizeClass) noexcept {
    ThreadCache& cache = tCache;
    if (cache.state != ThreadState::Enrolled) [[unlikely]] {
        releaseUnenrolled(block, sizeClass);
        return;
    }
    push(cache.free[sizeClass], block);
}

} // namespace detail

inline void* allocate(std::size_t size) noexcept {
    using namespace detail;
    const std::size_t sizeClass = classOf(size);
    ThreadCache& cache = tCache;
    if (FreeBlock* block = cache.free[sizeClass]) {
        cache.free[sizeClass] = block->next;
        return block;
    }
    char* block = cache.next[sizeClass];
    if (block != cache.end[sizeClass]) {
        cache.next[sizeClass] = block + classSize(sizeClass);
        return block;
    }
    return refill(sizeClass);
}

inline bool owns(const void* pointer) noexcept {
    using namespace detail;
    const std::uintptr_t base = gBase.load(std::memory_order_acquire);
    return base &&
           reinterpret_cast<std::uintptr_t>(pointer) - base < gEnd.load(std::memory_order_relaxed) - base;
}

inline std::size_t blockSize(const void* block) noexcept {
    return detail::classSize(detail::classOfBlock(block));
}

inline void release(void* block) noexcept {
    detail::releaseOfClass(block, detail::classOfBlock(block));
}

inline void release(void* block, std::size_t size) noexcept {
    detail::releaseOfClass(block, detail::classOf(size));
}

} // namespace program_heap
