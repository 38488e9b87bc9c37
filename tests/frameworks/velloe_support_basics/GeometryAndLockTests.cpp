/*
 * Checks the geometry helpers and the range clamp against worked numbers, then the reader-writer
 * lock with real threads. The geometry tests are plain calls with no shared state. The lock tests
 * cover sharing between readers, a queued writer, exclusion under load and releases with nothing
 * held, and wait on the lock's own counts instead of sleeping.
 */
#include <gtest/gtest.h>

#include "velloe_support/SVAssert.h"
#include "velloe_support/SVGeometry.h"
#include "velloe_support/SVRWLock.h"
#include <atomic>
#include <cmath>
#include <thread>

TEST(SVGeometryTest, NearlyEqualSizesAndPoints) {
    EXPECT_TRUE(TSDNearlyEqualSizes(NSMakeSize(100, 50), NSMakeSize(100.005, 49.995)));
    // The tolerance applies to each dimension alone and lies between 0.005, which passes above,
    // and 0.02, which fails.
    EXPECT_FALSE(TSDNearlyEqualSizes(NSMakeSize(100, 50), NSMakeSize(100.02, 50)));
    EXPECT_FALSE(TSDNearlyEqualSizes(NSMakeSize(100, 50), NSMakeSize(100, 50.5)));
    EXPECT_FALSE(TSDNearlyEqualSizes(NSMakeSize(NAN, 0), NSMakeSize(NAN, 0)));
    EXPECT_EQ(TSDAddPoints(NSMakePoint(1, 2), NSMakePoint(10, -5)), NSMakePoint(11, -3));
    EXPECT_EQ(TSDSubtractPoints(NSMakePoint(1, 2), NSMakePoint(10, -5)), NSMakePoint(-9, 7));
}

TEST(SVGeometryTest, DistanceToRect) {
    // Covers x 10 to 30 and y 10 to 20. From (7, 6) the gaps are 3 and 4, so the distance is 5;
    // the corner (10, 20) counts as touching.
    NSRect r = NSMakeRect(10, 10, 20, 10);
    const std::pair<NSPoint, double> cases[] = {
        {{15, 15}, 0}, {{10, 20}, 0}, {{0, 15}, 10}, {{35, 15}, 5}, {{15, 25}, 5}, {{7, 6}, 5}, {{33, 24}, 5},
    };
    for (const auto& [point, distance] : cases) {
        EXPECT_DOUBLE_EQ(TSDDistanceToRect(point, r), distance) << point.x << "," << point.y;
    }
    EXPECT_DOUBLE_EQ(TSDDistanceToRect({0, 15}, NSMakeRect(30, 20, -20, -10)), 10) << "negative sizes";
}

TEST(SVGeometryTest, RectsFromCornersAndSanitising) {
    // Unflipped: the top is the max-y edge.
    EXPECT_EQ(TSDRectWithTopLeftPoint(200, 300, 50, 800, false), NSMakeRect(50, 500, 200, 300));
    // Here 250 - 200 gives x 50, and 800 - 300 gives y 500. Flipped, the top is the smaller y, so
    // 800 is the origin as it stands.
    EXPECT_EQ(TSDRectWithTopRightPoint(200, 300, 250, 800, false), NSMakeRect(50, 500, 200, 300));
    EXPECT_EQ(TSDRectWithTopLeftPoint(200, 300, 50, 800, true), NSMakeRect(50, 800, 200, 300));
    EXPECT_EQ(TSDRectWithTopRightPoint(200, 300, 250, 800, true), NSMakeRect(50, 800, 200, 300));

    EXPECT_TRUE(TSDRectIsFinite(NSMakeRect(0, 0, 1, 1)));
    EXPECT_FALSE(TSDRectIsFinite(NSMakeRect(0, NAN, 1, 1)));
    EXPECT_FALSE(TSDRectIsFinite(NSMakeRect(0, 0, INFINITY, 1)));
    EXPECT_FALSE(TSDRectIsFinite(CGRectNull));
    EXPECT_EQ(TSDSanitizeRect(NSMakeRect(NAN, 5, -3, INFINITY)), NSMakeRect(0, 5, 0, 0));
    EXPECT_EQ(TSDSanitizeRect(NSMakeRect(1, 2, 3, 4)), NSMakeRect(1, 2, 3, 4));
}

TEST(SVGeometryTest, ClampRange) {
    // An end past 10 is cut, and a start past 10 becomes an empty range at 10. With the largest
    // length, 3 plus the length wraps round to 2, so the end cannot be found by plain addition.
    const NSRange text = NSMakeRange(0, 10);
    const std::pair<NSRange, NSRange> cases[] = {
        {NSMakeRange(2, 3), NSMakeRange(2, 3)},
        {NSMakeRange(8, 5), NSMakeRange(8, 2)},
        {NSMakeRange(12, 3), NSMakeRange(10, 0)},
        {NSMakeRange(10, 0), NSMakeRange(10, 0)},
        {NSMakeRange(NSNotFound, 0), NSMakeRange(10, 0)},
        {NSMakeRange(0, NSNotFound), NSMakeRange(0, 10)},
        {NSMakeRange(3, std::numeric_limits<NSUInteger>::max()), NSMakeRange(3, 7)},
    };
    for (const auto& [range, expected] : cases) {
        EXPECT_EQ(TSUClampRange(range, text), expected) << range.location << "+" << range.length;
    }
    EXPECT_EQ(TSUClampRange(NSMakeRange(2, 6), NSMakeRange(4, 10)), NSMakeRange(4, 4))
        << "the part before is cut";
    EXPECT_EQ(TSUClampRange(NSMakeRange(0, 2), NSMakeRange(4, 10)), NSMakeRange(4, 0));
}

namespace {
// Spins (without sleeping) until the condition holds.
template <class F> void waitUntil(F condition) {
    while (!condition())
        std::this_thread::yield();
}
} // namespace

TEST(SVRWLockTest, ReadersShareAndTheirLocksMayBeReleasedElsewhere) {
    auto lock = std::make_shared<SVRWLock>();
    lock->readLock();
    EXPECT_TRUE(lock->tryReadLock());
    EXPECT_EQ(lock->readerCount(), 2u);
    EXPECT_FALSE(lock->tryWriteLock());

    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock->writeLock();
        written = true;
        lock->unlock();
    });
    // Waits until the writer is queued; before that, a new reader could still get in and the
    // tryReadLock check would fail.
    waitUntil([&] { return lock->waitingWriterCount() == 1; });
    EXPECT_FALSE(written);
    EXPECT_FALSE(lock->tryReadLock()) << "a waiting writer holds back new readers";

    // Both read locks end on other threads than the one that took them.
    std::thread([&] { lock->readUnlock(); }).join();
    EXPECT_FALSE(written);
    // The plain unlock releases whichever kind is held: the last read lock here, the write lock in
    // the writer thread.
    std::thread([&] { lock->unlock(); }).join();
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(lock->readerCount(), 0u);
    EXPECT_FALSE(lock->isWriteLocked());
}

TEST(SVRWLockTest, WriterExcludesEveryoneAndCountsStayExact) {
    SVRWLock lock;
    // Not atomic, so the write lock alone keeps 4 threads of 500 increments from losing any of the
    // 2000.
    int counter = 0;
    std::atomic<int> readersSeenDuringWrite{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                lock.performWithWriteLock([&] {
                    if (lock.readerCount() != 0)
                        ++readersSeenDuringWrite;
                    ++counter;
                });
                lock.performWithReadLock([&] { EXPECT_FALSE(lock.isWriteLocked()); });
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 2000);
    EXPECT_EQ(readersSeenDuringWrite, 0);
}

TEST(SVRWLockTest, ReleasingAnUnheldLockIsReportedAndIgnored) {
    SVAssertCapture asserts;
    SVRWLock lock;
    lock.unlock();
    lock.writeUnlock();
    lock.readUnlock();
    EXPECT_EQ(asserts.failures().size(), 3u);
    // Needs a lock with no reader and no writer, so the three ignored releases have left the state
    // as it was.
    EXPECT_TRUE(lock.tryWriteLock()) << "the lock still works";
    lock.writeUnlock();
}
