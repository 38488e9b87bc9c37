/*
 * Checks the main run loop and what is built on it: posted blocks, delays, timers and delayed
 * performs. Under the fixture time stands still until standin_advance moves it, so due times can
 * be compared exactly. standin_runUntilIdle runs what is due now, and standin_runUntil turns the
 * loop until a predicate holds or a limit in real time passes. Worker threads may post work, but
 * only the main thread runs it. The final test uses the system clock instead, to cover real
 * sleeping.
 */
#include "ManualClockFixture.h"
#include "foundation/NSRunLoop.h"
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using RunLoopTest = ManualClockTest;

TEST_F(RunLoopTest, PostedBlocksRunInOrderIncludingWorkPostedWhileRunning) {
    std::vector<int> order;
    dispatch_async_main([&] {
        order.push_back(1);
        // Joins the queue behind the block that pushes 2, which was posted before the loop
        // started, so it runs third.
        dispatch_async_main([&] { order.push_back(3); });
    });
    dispatch_async_main([&] { order.push_back(2); });
    dispatch_after_main(0.5, [&] { order.push_back(99); });

    EXPECT_TRUE(order.empty()); // nothing runs before the loop does
    // The result counts the blocks run, including the one posted on the way; the delayed block is
    // not among them.
    EXPECT_EQ(loop().standin_runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(loop().standin_pendingCount(), 1u); // the delay is not due yet
}

TEST_F(RunLoopTest, AdvanceFiresEachDelayAtItsOwnTimeInOrder) {
    std::vector<std::pair<int, double>> fired;
    dispatch_after_main(3.0, [&] { fired.emplace_back(3, elapsed()); });
    dispatch_after_main(1.0, [&] {
        fired.emplace_back(1, elapsed());
        // Scheduled on the way: still fires within this advance, at its own time.
        dispatch_after_main(0.5, [&] { fired.emplace_back(15, elapsed()); });
    });
    dispatch_after_main(2.0, [&] { fired.emplace_back(2, elapsed()); });
    dispatch_after_main(7.0, [&] { fired.emplace_back(7, elapsed()); });

    // The clock has to stop at each due time instead of jumping to 5.0 first. The block due at 1.0
    // reads 1.0 and schedules one 0.5 later, which then falls at 1.5, ahead of the one at 2.0.
    loop().standin_advance(5.0);
    std::vector<std::pair<int, double>> expected{{1, 1.0}, {15, 1.5}, {2, 2.0}, {3, 3.0}};
    // Exact comparison of doubles works here because whole and half seconds near 1000 have exact
    // binary forms.
    EXPECT_EQ(fired, expected);
    EXPECT_DOUBLE_EQ(elapsed(), 5.0);

    // 5.0 + 2.0 = 7.0: a delay due exactly at the end of the advance still fires.
    loop().standin_advance(2.0);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired.back(), std::make_pair(7, 7.0));
}

TEST_F(RunLoopTest, SameDueTimeKeepsSchedulingOrderAndNegativeDelayIsNow) {
    std::vector<int> order;
    dispatch_after_main(1.0, [&] { order.push_back(1); });
    dispatch_after_main(1.0, [&] { order.push_back(2); });
    // Scheduled last, yet it runs first and without any advance, since a negative delay counts as
    // due now.
    dispatch_after_main(-4.0, [&] { order.push_back(0); });
    loop().standin_runUntilIdle();
    EXPECT_EQ(order, std::vector<int>{0});
    loop().standin_advance(1.0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(RunLoopTest, RepeatingTimerFiresEveryIntervalUntilInvalidated) {
    std::vector<double> fires;
    // The block gets the timer as its argument, so it can invalidate it without capturing the
    // pointer that this call is still to return.
    auto timer = NSTimer::scheduledTimerWithTimeInterval(1.0, true, [&](NSTimer& t) {
        fires.push_back(elapsed());
        if (fires.size() == 3) {
            t.invalidate();
        }
    });
    loop().standin_advance(2.5);
    EXPECT_EQ(fires, (std::vector<double>{1.0, 2.0}));
    EXPECT_TRUE(timer->isValid());
    // After firing at 1.0 and 2.0 the next date is the start plus three intervals: 1000 + 3.
    EXPECT_DOUBLE_EQ(timer->fireDate().timeIntervalSinceReferenceDate, 1003.0);

    // Reaches 12.5, which would leave room for fires up to 12.0; the invalidation within the third
    // one stops them.
    loop().standin_advance(10.0);
    EXPECT_EQ(fires, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(loop().standin_pendingCount(), 0u); // the run loop let the timer go
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceAndCanBeMovedOrInvalidated) {
    int fired = 0;
    auto once = NSTimer::scheduledTimerWithTimeInterval(2.0, false, [&](NSTimer&) { ++fired; });
    std::weak_ptr<NSTimer> weakOnce = once;
    // Moves the due time from 2.0 to 5.0 after the start. The advance by 4.0 passes the old time
    // without firing, and the next 1.0 reaches the new one.
    once->setFireDate(NSDate(clock->now() + 5.0));
    loop().standin_advance(4.0);
    EXPECT_EQ(fired, 0);
    loop().standin_advance(1.0);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(once->isValid());
    loop().standin_advance(10.0);
    EXPECT_EQ(fired, 1);
    // The test held the last reference: after a one-shot fires, the loop no longer keeps the
    // timer.
    once.reset();
    EXPECT_TRUE(weakOnce.expired());

    int cancelled = 0;
    auto never = NSTimer::scheduledTimerWithTimeInterval(1.0, false, [&](NSTimer&) { ++cancelled; });
    never->invalidate();
    loop().standin_advance(5.0);
    EXPECT_EQ(cancelled, 0);

    // An unscheduled timer only runs once added; fire() runs it by hand and ends a one-shot.
    int manual = 0;
    auto unscheduled = NSTimer::timerWithTimeInterval(1.0, false, [&](NSTimer&) { ++manual; });
    loop().standin_advance(5.0);
    EXPECT_EQ(manual, 0);
    unscheduled->fire();
    EXPECT_EQ(manual, 1);
    EXPECT_FALSE(unscheduled->isValid());
}

TEST_F(RunLoopTest, PerformAfterDelayIsCancelledByTargetAndKey) {
    int a = 0, b = 0, c = 0;
    std::vector<int> order;
    // Both hold 0, but they are separate objects with different addresses, and requests are
    // matched by address.
    const int targetA = 0, targetB = 0; // identities only
    performSelectorAfterDelay(&targetA, "save", 1.0, [&] { ++a; });
    performSelectorAfterDelay(&targetA, "refresh", 1.0, [&] { ++b; });
    performSelectorAfterDelay(&targetB, "save", 1.0, [&] { ++c; });
    performSelectorAfterDelay(&targetB, "save", 0.0, [&] { order.push_back(0); });

    // Matches target and key together: "refresh" of the same target and "save" of the other one
    // both survive, so the result is 1.
    EXPECT_EQ(cancelPreviousPerformRequests(&targetA, "save"), 1u);
    loop().standin_runUntilIdle(); // delay 0: a later turn of the loop
    EXPECT_EQ(order, std::vector<int>{0});
    loop().standin_advance(1.0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);

    performSelectorAfterDelay(&targetA, "save", 1.0, [&] { ++a; });
    performSelectorAfterDelay(&targetA, "refresh", 1.0, [&] { ++b; });
    // Without a key, both requests of this target go; those that ran earlier are no longer
    // counted.
    EXPECT_EQ(cancelPreviousPerformRequests(&targetA), 2u);
    EXPECT_EQ(cancelPreviousPerformRequests(nullptr), 0u);
    loop().standin_advance(2.0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST_F(RunLoopTest, BlocksFromOtherThreadsRunOnTheMainThreadInEachThreadsOrder) {
    EXPECT_TRUE(NSIsMainThread());
    constexpr int kThreads = 4, kBlocks = 200;
    std::mutex mutex;
    // One list per posting thread, because order is promised only within a thread, not between
    // threads.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offMain{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            if (NSIsMainThread()) {
                ++offMain;
            }
            for (int i = 0; i < kBlocks; ++i) {
                // t and i are copied because the block may run after the loop has moved on or the
                // worker has ended; what it takes by reference lives in the test body.
                dispatch_async_main([&, t, i] {
                    if (!NSIsMainThread()) {
                        ++offMain;
                    }
                    std::lock_guard lock(mutex);
                    seen[t].push_back(i);
                });
            }
        });
    }
    auto total = [&] {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (auto& s : seen)
            n += s.size();
        return n;
    };
    // Turns the loop until all 4 * 200 = 800 blocks have run. The predicate takes the same mutex
    // as the blocks, which is free between them.
    EXPECT_TRUE(loop().standin_runUntil([&] { return total() == kThreads * kBlocks; }, kThreadTimeout));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(offMain.load(), 0);
    for (auto& s : seen) {
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    }
}

TEST_F(RunLoopTest, SyncFromAWorkerWaitsForTheMainThreadAndRunsInlineOnMain) {
    bool inlineRan = false;
    // Already on the main thread, so the block runs inline; posting it and waiting would block the
    // only thread able to run it.
    dispatch_sync_main([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);

    std::atomic<bool> ranOnMain{false}, workerDone{false};
    std::thread worker([&] {
        dispatch_sync_main([&] { ranOnMain = NSIsMainThread(); });
        workerDone = true; // only after the block ran
    });
    // The loop has to turn before the join: the worker is held in dispatch_sync_main until the
    // main thread runs its block, so joining first would deadlock.
    EXPECT_TRUE(loop().standin_runUntil([&] { return workerDone.load(); }, kThreadTimeout));
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
}

TEST_F(RunLoopTest, OnlyTheMainThreadRunsTheLoop) {
    int ran = 0;
    dispatch_async_main([&] { ++ran; });
    // Starts at a value other than 0, so that the 0 checked below must come from the call.
    size_t fromWorker = 99;
    std::thread([&] { fromWorker = NSRunLoop::main().standin_runUntilIdle(); }).join();
    EXPECT_EQ(fromWorker, 0u);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(NSRunLoop::current(), &loop());
    // Starts as the main loop, so a null afterwards proves that the worker's call returned it.
    NSRunLoop* workerLoop = &loop();
    std::thread([&] { workerLoop = NSRunLoop::current(); }).join();
    EXPECT_EQ(workerLoop, nullptr);
    loop().standin_runUntilIdle();
    // The failed attempt on the worker left the block queued, and the main thread now runs it
    // once.
    EXPECT_EQ(ran, 1);
}

TEST_F(RunLoopTest, RunUntilWithManualClockWaitsForPostsNotForTime) {
    bool delayed = false;
    dispatch_after_main(1.0, [&] { delayed = true; });
    // The delay never falls due without standin_advance(); the predicate is false, so this times out.
    EXPECT_FALSE(loop().standin_runUntil([&] { return delayed; }, 0.05));
    EXPECT_FALSE(delayed);
    // Moving the manual clock makes the delay due and also runs it, with no further turn of the
    // loop.
    loop().standin_advance(1.0);
    EXPECT_TRUE(delayed);
}

// The program's path: the system clock, and the loop sleeping until the delay is due.
TEST(RunLoopSystemClockTest, RunUntilSleepsUntilADelayFallsDue) {
    NSClock::setShared(nullptr);
    // Without the fixture, nothing else clears work left in the process-wide loop before this
    // test.
    NSRunLoop::main().standin_removeAllPendingWork();
    const NSTimeInterval start = NSClock::shared().now();
    // 0 means not fired yet; the predicate below relies on the clock never reading 0 at that
    // moment.
    NSTimeInterval firedAt = 0;
    dispatch_after_main(0.02, [&] { firedAt = NSClock::shared().now(); });
    EXPECT_TRUE(NSRunLoop::main().standin_runUntil([&] { return firedAt != 0; }, kThreadTimeout));
    // Only the lower bound is checked, with a millisecond of tolerance, since a busy machine may
    // run the block late.
    EXPECT_GE(firedAt - start, 0.02 - 1e-3);
    // And a predicate that stays false returns false once the timeout has passed.
    EXPECT_FALSE(NSRunLoop::main().standin_runUntil([] { return false; }, 0.01));
}
