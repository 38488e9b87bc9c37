// The heap of small blocks, called directly (the programs reach it through operator new and
// SQLite; tests/apps/program_heap_linked drives it that way).
#include "ProgramHeap.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

namespace {

using program_heap::allocate;
using program_heap::blockSize;
using program_heap::owns;
using program_heap::release;

// Calls the heap's functions directly and judges them by what can be seen from outside: the
// addresses that come back, what owns and blockSize say of them, and the bytes written into the
// blocks. The tests of reuse compare sets of addresses, so the order in which blocks are handed
// out does not matter. Where threads take part, each is joined before its results are read, which
// is why the shared vectors and sets need no lock.
std::vector<void*> allocateMany(std::size_t size, std::size_t count) {
    std::vector<void*> blocks;
    for (std::size_t index = 0; index < count; ++index) {
        void* block = allocate(size);
        EXPECT_NE(block, nullptr);
        blocks.push_back(block);
    }
    return blocks;
}

std::set<void*> asSet(const std::vector<void*>& blocks) {
    return {blocks.begin(), blocks.end()};
}

TEST(ProgramHeapTest, EachSizeGetsAlignedBlocksOfItsOwnThatDoNotOverlap) {
    // More blocks of a size than one slab holds, of sizes at and around the classes' bounds.
    std::vector<std::pair<char*, std::size_t>> spans;
    // Size 0 must still give a block with at least one usable byte and an address of its own.
    for (std::size_t size : {0, 1, 15, 16, 17, 100, 255, 256, 257, 511, 512}) {
        for (void* block : allocateMany(size, 5000)) {
            ASSERT_TRUE(owns(block)) << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
            const std::size_t usable = blockSize(block);
            EXPECT_GE(usable, std::max<std::size_t>(size, 1)) << size;
            // A block may exceed the request by at most 16 bytes: for 17 bytes a block of 32
            // passes (32 < 34), one of 48 does not.
            EXPECT_LT(usable, size + 17) << size;
            // Fills the whole usable length, not just the size asked for. The fill is the size's
            // low byte, so 255 writes 255, 256 writes 0 and 257 writes 1.
            std::memset(block, static_cast<int>(size), usable);
            spans.emplace_back(static_cast<char*>(block), usable);
        }
    }
    // Once sorted by address, a block can only run into the one after it, so comparing neighbours
    // is enough.
    std::sort(spans.begin(), spans.end());
    for (std::size_t index = 1; index < spans.size(); ++index)
        ASSERT_LE(spans[index - 1].first + spans[index - 1].second, spans[index].first);
    for (auto& [block, usable] : spans) {
        // Every byte still holds what its own block's owner wrote.
        const auto size = static_cast<unsigned char>(*block);
        for (std::size_t offset = 0; offset < usable; ++offset)
            ASSERT_EQ(static_cast<unsigned char>(block[offset]), size);
        // The fill byte is odd just when the requested size was, so both forms of release get
        // their share of the blocks.
        if (size % 2)
            release(block);
        else
            release(block, usable);
    }
}

TEST(ProgramHeapTest, AFreedBlockIsHandedOutAgainBeforeANewOne) {
    // 40 and 33 both round up to 48 in steps of 16, so the one freed block can serve each of the
    // requests below.
    void* first = allocate(48);
    release(first);
    EXPECT_EQ(allocate(40), first) << "same class, freed by its slab's header";
    release(first, 40);
    EXPECT_EQ(allocate(33), first) << "same class, freed by the size asked for";
    // The first block is still in use here, so the heap has to give another.
    EXPECT_NE(allocate(48), first);
}

TEST(ProgramHeapTest, OnlyItsOwnBlocksBelongToIt) {
    void* ours = allocate(24);
    void* theCLibrarys = std::malloc(24);
    int onTheStack = 0;
    EXPECT_TRUE(owns(ours));
    EXPECT_FALSE(owns(theCLibrarys));
    EXPECT_FALSE(owns(&onTheStack));
    EXPECT_FALSE(owns(nullptr));
    std::free(theCLibrarys);
    release(ours);
}

TEST(ProgramHeapTest, BlocksFreedOnAnotherThreadServeThatThread) {
    std::vector<void*> made;
    std::thread([&] { made = allocateMany(64, 300); }).join();
    std::set<void*> reused;
    std::thread([&] {
        // These blocks come from a thread that has already ended. Freed here, the 300 must be
        // exactly what this thread's next 300 requests get.
        for (void* block : made)
            release(block);
        reused = asSet(allocateMany(64, 300));
    }).join();
    EXPECT_EQ(reused, asSet(made));
}

TEST(ProgramHeapTest, AnEndedThreadsBlocksServeTheThreadsAfterIt) {
    std::set<void*> freedByTheFirst;
    std::thread([&] {
        auto blocks = allocateMany(80, 400);
        freedByTheFirst = asSet(blocks);
        for (void* block : blocks)
            release(block);
    }).join();
    std::set<void*> madeBySecond;
    std::thread([&] { madeBySecond = asSet(allocateMany(80, 400)); }).join();
    EXPECT_EQ(madeBySecond, freedByTheFirst);
}

// A thread's destructors that run after the heap has taken back its lists still allocate and free.
struct AllocatesAtThreadEnd {
    std::vector<void*>* out = nullptr;
    ~AllocatesAtThreadEnd() {
        // Without a vector to fill, the destructor leaves the heap alone.
        if (!out)
            return;
        void* freed = allocate(200);
        std::memset(freed, 1, 200);
        release(freed);
        // The blocks are kept rather than released, so they outlive their thread and the test
        // frees them.
        for (int index = 0; index < 50; ++index) {
            void* block = allocate(200);
            std::memset(block, 2, 200);
            out->push_back(block);
        }
    }
};
thread_local AllocatesAtThreadEnd tAllocatesAtEnd;

TEST(ProgramHeapTest, DestructorsRunAfterAThreadHandedBackItsBlocksStillAllocate) {
    std::vector<void*> lateBlocks;
    std::thread([&] {
        // Made before the thread's first block, so destroyed after the heap's own end of thread.
        tAllocatesAtEnd.out = &lateBlocks;
        release(allocate(200));
    }).join();
    ASSERT_EQ(lateBlocks.size(), 50u);
    // Fifty different addresses show that no block was handed out twice.
    EXPECT_EQ(asSet(lateBlocks).size(), 50u);
    for (void* block : lateBlocks) {
        EXPECT_TRUE(owns(block));
        // The last byte asked for must hold the 2 of the second fill, not the 1 written to the
        // block that was freed first.
        EXPECT_EQ(static_cast<unsigned char*>(block)[199], 2);
        release(block);
    }
}

} // namespace
