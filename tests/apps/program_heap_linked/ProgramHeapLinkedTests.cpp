// The heap of small blocks as a program uses it: through operator new and delete, and through
// SQLite's allocator.
#include "ProgramHeap.h"
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Uses the heap without calling its allocate or release: memory is taken through operator new,
// standard containers and SQLite, and owns tells which allocator a block came from. The sizes are
// chosen to fall on both sides of the heap's limit, so that blocks of the two allocators live side
// by side and each must be freed by the right one. The threaded test looks for bytes overwritten
// by a neighbour or a second owner, and the SQLite test relies on the library's own count of
// memory in use.
TEST(ProgramHeapLinkedTest, SmallObjectsComeFromTheHeapAndLargeOnesFromTheCLibrary) {
    auto small = std::make_unique<std::array<char, 100>>();
    auto large = std::make_unique<std::array<char, 4000>>();
    // The text does not fit inside the string object, so its characters are a second allocation,
    // checked apart from the object itself.
    auto shared = std::make_shared<std::string>("a string longer than its own small buffer");
    EXPECT_TRUE(program_heap::owns(small.get()));
    EXPECT_FALSE(program_heap::owns(large.get()));
    EXPECT_TRUE(program_heap::owns(shared.get()));
    EXPECT_TRUE(program_heap::owns(shared->data()));

    // A container that grows from the heap's sizes into the C library's and back keeps its values.
    std::vector<std::string> texts;
    std::map<int, std::string> byNumber;
    // Lengths run from 0 to 699 again and again. Index 725, for example, gives 25 letters 'x',
    // since 725 % 700 is 25 and 725 % 26 is 23.
    for (int index = 0; index < 20000; ++index) {
        texts.push_back(
            std::string(static_cast<std::size_t>(index % 700), static_cast<char>('a' + index % 26)));
        byNumber[index] = texts.back();
    }
    for (int index = 0; index < 20000; ++index) {
        ASSERT_EQ(texts[static_cast<std::size_t>(index)].size(), static_cast<std::size_t>(index % 700));
        ASSERT_EQ(byNumber[index], texts[static_cast<std::size_t>(index)]);
    }
    texts.clear();
    // clear destroys the strings but keeps the vector's array; this asks for the array to be given
    // back too.
    texts.shrink_to_fit();
}

// Threads make blocks of every size, fill them, and hand half to others, which check and free them.
TEST(ProgramHeapLinkedTest, BlocksMadeOnOneThreadAndFreedOnAnotherKeepTheirBytes) {
    // The block is freed on whichever thread destroys its unique_ptr, so moving a Block to another
    // thread moves the free there as well.
    struct Block {
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size;
        unsigned char fill;
    };
    std::mutex lock;
    std::vector<Block> handedOver;
    std::atomic<int> wrong{0};
    // Returns at the first bad byte, so the counter tells of failed checks, not of bytes. It is
    // atomic because the threads count into it together.
    auto check = [&](const Block& block) {
        for (std::size_t index = 0; index < block.size; ++index)
            if (block.bytes[index] != block.fill) {
                ++wrong;
                return;
            }
    };
    // Each thread draws from its own generator with a fixed seed, so its sizes and fills are the
    // same on every run; only the interleaving of the threads differs.
    auto work = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<Block> mine;
        for (int round = 0; round < 20000; ++round) {
            // Gives 1 to 700 bytes, so there are no empty blocks and both allocators are used.
            const std::size_t size = 1 + random() % 700;
            Block block{std::make_unique<unsigned char[]>(size), size, static_cast<unsigned char>(random())};
            std::fill_n(block.bytes.get(), size, block.fill);
            if (random() % 2) {
                std::lock_guard guard(lock);
                handedOver.push_back(std::move(block));
            } else {
                mine.push_back(std::move(block));
            }
            // About half the rounds hand a block over and at most a third take one, so the shared
            // list grows and blocks are left for the end. A thread may also get back a block of
            // its own.
            if (random() % 3 == 0) {
                std::unique_lock guard(lock);
                if (!handedOver.empty()) {
                    Block other = std::move(handedOver.back());
                    handedOver.pop_back();
                    // The lock is dropped first, so that both the check and the free at the end of
                    // this scope run alongside the other threads.
                    guard.unlock();
                    check(other);
                }
            }
            // Holding up to 200 blocks keeps them alive through many allocations and frees of
            // other threads before their bytes are checked.
            if (mine.size() > 200) {
                for (const Block& kept : mine)
                    check(kept);
                mine.clear();
            }
        }
        for (const Block& kept : mine)
            check(kept);
    };
    std::vector<std::thread> threads;
    for (unsigned seed = 1; seed <= 8; ++seed)
        threads.emplace_back(work, seed);
    for (auto& thread : threads)
        thread.join();
    // All threads have been joined, so the list can be read without the lock.
    for (const Block& left : handedOver)
        check(left);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ProgramHeapLinkedTest, SQLiteAllocatesFromTheHeapAndCountsItsBlocksRight) {
    // SQLite's own count of the memory it holds adds up the sizes the allocator reports for its
    // blocks: once the database is closed, it is back to where it started.
    const sqlite3_int64 before = sqlite3_memory_used();
    void* probe = sqlite3_malloc(90);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(program_heap::owns(probe));
    EXPECT_GE(sqlite3_msize(probe), 90u);
    // The 90 bytes and the stored size already took a block of 112, so growing to 100 must not
    // move it.
    void* inPlace = sqlite3_realloc(probe, 100);
    EXPECT_EQ(inPlace, probe) << "a block of 112 bytes holds 100 and the size";
    EXPECT_GE(sqlite3_msize(inPlace), 100u);
    // 300 bytes do not fit in 112, so the contents move to a larger block that is still the
    // heap's.
    probe = sqlite3_realloc(inPlace, 300);
    EXPECT_TRUE(program_heap::owns(probe));
    EXPECT_GE(sqlite3_msize(probe), 300u);
    // 3000 bytes are beyond the heap, so the block passes to the C library. The free below must
    // then go there too.
    probe = sqlite3_realloc(probe, 3000);
    EXPECT_FALSE(program_heap::owns(probe));
    sqlite3_free(probe);

    sqlite3* db = nullptr;
    // A database in memory keeps its pages in allocated blocks, not in a file.
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (n INTEGER PRIMARY KEY, s TEXT); CREATE INDEX t_s ON t (s)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t (n, s) VALUES (?, ?)", -1, &insert, nullptr), SQLITE_OK);
    std::int64_t expected = 0;
    for (int n = 0; n < 5000; ++n) {
        // Lengths go from 0 to 1499 and start over. The 5000 rows add up to three times 1124250
        // and then 124750, which is 3497500 characters.
        const std::string text(static_cast<std::size_t>(n % 1500), static_cast<char>('a' + n % 26));
        expected += static_cast<std::int64_t>(text.size());
        sqlite3_bind_int(insert, 1, n);
        // SQLITE_TRANSIENT makes SQLite copy the text, which it needs because the string dies at
        // the end of this pass.
        sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_stmt* sum = nullptr;
    // Joining an empty string to each text and counting the distinct ones make SQLite build values
    // while it runs. Only the sum is compared.
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT sum(length(s || '')), count(DISTINCT s) FROM t", -1, &sum, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(sum), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int64(sum, 0), expected);
    // sqlite3_close refuses with SQLITE_BUSY while a statement is open, so both are finalized
    // before it.
    sqlite3_finalize(sum);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
    EXPECT_EQ(sqlite3_memory_used(), before);
}

} // namespace
