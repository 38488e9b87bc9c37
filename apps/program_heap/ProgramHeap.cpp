#include "ProgramHeap.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace program_heap::detail {

constinit thread_local ThreadCache tCache;
std::atomic<std::uintptr_t> gBase{0};
std::atomic<std::uintptr_t> gEnd{0};

namespace {

// The first granule of a slab holds the size class of its blocks.
constexpr std::size_t kSlabHeader = kGranule;
// Addresses only: a page is given memory when first written. Where the system refuses the first
// (a limit on the address space, strict overcommit), a smaller one is asked for.
constexpr std::size_t kReserves[] = {std::size_t{4} << 30, std::size_t{512} << 20, std::size_t{64} << 20};

std::atomic<std::uintptr_t> gNextSlab{0};
std::once_flag gReserved;

void reserve() {
    for (std::size_t bytes : kReserves) {
        void* mapped = mmap(nullptr, bytes + kSlab, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            continue;
        const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(mapped) + kSlab - 1) & ~(kSlab - 1);
        gNextSlab.store(start, std::memory_order_relaxed);
        gEnd.store(start + bytes, std::memory_order_relaxed);
        gBase.store(start, std::memory_order_release);
        return;
    }
}

// The blocks of a new slab of one class, from its first to past its last; none once the range is
// spent.
struct SlabBlocks {
    char* first = nullptr;
    char* end = nullptr;
};
SlabBlocks newSlab(std::size_t sizeClass) {
    std::call_once(gReserved, reserve);
    const std::uintptr_t end = gEnd.load(std::memory_order_relaxed);
    const std::uintptr_t slab = gNextSlab.fetch_add(kSlab, std::memory_order_relaxed);
    if (!end || slab + kSlab > end)
        return {};
    *reinterpret_cast<std::uint32_t*>(slab) = static_cast<std::uint32_t>(sizeClass);
    const std::size_t size = classSize(sizeClass);
    char* first = reinterpret_cast<char*>(slab) + kSlabHeader;
    return {first, first + (kSlab - kSlabHeader) / size * size};
}

// Blocks of threads that have ended, for the threads that follow.
struct Depot {
    std::mutex lock;
    FreeBlock* free[kClasses] = {};
    std::atomic<bool> holds[kClasses] = {};
};
constinit Depot gDepot;

void retire();

// Hands a thread's blocks to the depot when the thread ends. The main thread has none: its end
// is the program's, and the statics destroyed after it free their blocks to its lists as before.
struct ThreadRetirement {
    bool armed = false;
    ~ThreadRetirement() {
        if (armed)
            retire();
    }
};
thread_local ThreadRetirement tRetirement;

void enrol(ThreadCache& cache) {
    cache.state = ThreadState::Enrolled;
    if (syscall(SYS_gettid) != getpid())
        tRetirement.armed = true;
}

void retire() {
    ThreadCache& cache = tCache;
    std::lock_guard guard(gDepot.lock);
    for (std::size_t sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
        if (FreeBlock* first = cache.free[sizeClass]) {
            FreeBlock* last = first;
            while (last->next)
                last = last->next;
            last->next = gDepot.free[sizeClass];
            gDepot.free[sizeClass] = first;
            gDepot.holds[sizeClass].store(true, std::memory_order_relaxed);
        }
        // What is left of its slabs stays unused: addresses, and at most a page of memory each.
        cache.free[sizeClass] = nullptr;
        cache.next[sizeClass] = cache.end[sizeClass] = nullptr;
    }
    cache.state = ThreadState::Retired;
}

void pushToDepot(void* block, std::size_t sizeClass) {
    std::lock_guard guard(gDepot.lock);
    push(gDepot.free[sizeClass], block);
    gDepot.holds[sizeClass].store(true, std::memory_order_relaxed);
}

// A block for a thread whose own lists are gone (the destructors run at its end allocate too):
// from the depot, or a new slab whose other blocks go to the depot.
void* allocateRetired(std::size_t sizeClass) {
    std::lock_guard guard(gDepot.lock);
    if (FreeBlock* block = gDepot.free[sizeClass]) {
        gDepot.free[sizeClass] = block->next;
        gDepot.holds[sizeClass].store(block->next != nullptr, std::memory_order_relaxed);
        return block;
    }
    const SlabBlocks slab = newSlab(sizeClass);
    if (!slab.first)
        return nullptr;
    const std::size_t size = classSize(sizeClass);
    for (char* block = slab.end - size; block > slab.first; block -= size)
        push(gDepot.free[sizeClass], block);
    gDepot.holds[sizeClass].store(gDepot.free[sizeClass] != nullptr, std::memory_order_relaxed);
    return slab.first;
}

} // namespace

void* refill(std::size_t sizeClass) noexcept {
    ThreadCache& cache = tCache;
    if (cache.state == ThreadState::Retired)
        return allocateRetired(sizeClass);
    if (cache.state == ThreadState::Fresh)
        enrol(cache);
    if (gDepot.holds[sizeClass].load(std::memory_order_relaxed)) {
        std::lock_guard guard(gDepot.lock);
        if (FreeBlock* list = gDepot.free[sizeClass]) {
            gDepot.free[sizeClass] = nullptr;
            gDepot.holds[sizeClass].store(false, std::memory_order_relaxed);
            cache.free[sizeClass] = list->next;
            return list;
        }
    }
    const SlabBlocks slab = newSlab(sizeClass);
    if (!slab.first)
        return nullptr;
    cache.next[sizeClass] = slab.first + classSize(sizeClass);
    cache.end[sizeClass] = slab.end;
    return slab.first;
}

void releaseUnenrolled(void* block, std::size_t sizeClass) noexcept {
    ThreadCache& cache = tCache;
    if (cache.state == ThreadState::Retired) {
        pushToDepot(block, sizeClass);
        return;
    }
    enrol(cache);
    push(cache.free[sizeClass], block);
}

} // namespace program_heap::detail
