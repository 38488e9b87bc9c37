/*
 * Runs queues, groups and semaphores on real worker threads, while delayed blocks follow a clock
 * that the tests move by hand. The test thread counts as the main thread, so blocks posted to the
 * main queue run only when a test drives the run loop. Semaphores fix the order between threads,
 * and nearly all waits have a time limit, so a queue that stalls shows up as a failed check
 * instead of a hang.
 */
#include "ManualClockFixture.h"
#include "foundation/Dispatch.h"
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using DispatchTest = ManualClockTest;

TEST_F(DispatchTest, SerialQueueRunsOneBlockAtATimeInOrder) {
    auto queue = DispatchQueue::makeSerial("com.corvane.velloe.test.serial");
    EXPECT_EQ(queue->label(), "com.corvane.velloe.test.serial");
    std::atomic<int> inFlight{0}, maxInFlight{0};
    std::vector<int> order;
    auto group = DispatchGroup::make();
    for (int i = 0; i < 300; ++i) {
        group->async(queue, [&, i] {
            // If two blocks overlapped, the later one would read 2 here and the maximum would no
            // longer be 1.
            int now = ++inFlight;
            maxInFlight = std::max(maxInFlight.load(), now);
            order.push_back(i); // safe only because the queue is serial
            --inFlight;
        });
    }
    ASSERT_TRUE(group->wait(kThreadTimeout));
    EXPECT_EQ(maxInFlight.load(), 1);
    ASSERT_EQ(order.size(), 300u);
    // Each block appends its own index, so 300 sorted entries mean the blocks ran in the order
    // they were posted.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(DispatchTest, ConcurrentQueueRunsBlocksSideBySide) {
    // Two blocks that each wait for the other can only finish when they run at the same time.
    auto queue = DispatchQueue::makeConcurrent("test.concurrent");
    auto first = DispatchSemaphore::make(), second = DispatchSemaphore::make();
    std::atomic<int> met{0};
    auto group = DispatchGroup::make();
    group->async(queue, [&] {
        first->signal();
        // On a queue that ran one block at a time, the first block would time out here, and the
        // second would then find its signal already given, leaving met at 1 instead of 2.
        if (second->wait(kThreadTimeout))
            ++met;
    });
    group->async(queue, [&] {
        second->signal();
        if (first->wait(kThreadTimeout))
            ++met;
    });
    ASSERT_TRUE(group->wait(kThreadTimeout));
    EXPECT_EQ(met.load(), 2);

    // A blocked global queue block does not starve later ones either.
    auto release = DispatchSemaphore::make();
    auto later = DispatchSemaphore::make();
    // These blocks occupy 16 workers at once. They hold the semaphore by value, so it stays valid
    // for a block that outlives the test.
    for (int i = 0; i < 16; ++i) {
        DispatchQueue::globalQueue(DispatchQoS::Utility)->async([release] {
            (void)release->wait(kThreadTimeout);
        });
    }
    DispatchQueue::globalQueue(DispatchQoS::Utility)->async([later] { later->signal(); });
    EXPECT_TRUE(later->wait(kThreadTimeout));
    // Each signal lets one waiter go, so it takes as many signals as there are blocked blocks.
    for (int i = 0; i < 16; ++i)
        release->signal();
}

TEST_F(DispatchTest, SyncRunsBeforeReturningAndIsInlineOnItsOwnQueue) {
    auto queue = DispatchQueue::makeSerial("test.sync");
    std::vector<std::string> steps;
    queue->async([&] { steps.push_back("async"); });
    // The queue is serial, so this block waits for the one posted before it. That is why steps
    // needs no lock, although two threads may write to it.
    queue->sync([&] {
        steps.push_back("sync");
        EXPECT_TRUE(queue->isCurrent());
        EXPECT_EQ(DispatchQueue::current(), queue);
        queue->sync([&] { steps.push_back("nested"); }); // would deadlock if it waited
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"async", "sync", "nested"}));
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main()); // the test runs on the main thread

    bool onMain = false;
    // Called on the main thread itself, so it has to run inline; waiting for the run loop here
    // would never end.
    DispatchQueue::main()->sync([&] { onMain = NSIsMainThread(); });
    EXPECT_TRUE(onMain);
}

TEST_F(DispatchTest, SyncOnAnIdleSerialQueueRunsOnTheCallerAndBlocksPostedMeanwhileWait) {
    auto queue = DispatchQueue::makeSerial("test.sync.idle");
    std::vector<std::string> steps;
    std::thread::id ranOn;
    auto started = DispatchSemaphore::make();
    auto done = DispatchSemaphore::make();
    queue->sync([&] {
        ranOn = std::this_thread::get_id();
        EXPECT_TRUE(queue->isCurrent());
        steps.push_back("sync");
        // Posted while the caller holds the queue's turn: it must not start before that ends.
        queue->async([&, started, done] {
            started->signal();
            steps.push_back("posted during sync");
            done->signal();
        });
        // Gives the posted block 100 ms to start too early. The wait must time out, because the
        // queue's turn belongs to the caller until this block returns.
        EXPECT_FALSE(started->wait(0.1));
        steps.push_back("sync ends");
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(queue->isCurrent());
    // The posted block appends to steps on a worker, so the list is complete and readable only
    // after this signal.
    ASSERT_TRUE(done->wait(kThreadTimeout));
    EXPECT_EQ(steps, (std::vector<std::string>{"sync", "sync ends", "posted during sync"}));

    // A busy queue: the sync waits for the block running and runs after it.
    auto gate = DispatchSemaphore::make();
    std::vector<std::string> order;
    queue->async([&, gate] {
        (void)gate->wait(kThreadTimeout);
        order.push_back("running");
    });
    // Needs a thread of its own: on the busy queue sync blocks its caller, and the test thread
    // still has to open the gate. The order holds even if the gate opens first, since the other
    // block was posted earlier.
    std::thread caller([&] { queue->sync([&] { order.push_back("sync"); }); });
    gate->signal();
    caller.join();
    EXPECT_EQ(order, (std::vector<std::string>{"running", "sync"}));
    // Idle again once its worker is done: a sync runs on the caller once more.
    ASSERT_TRUE(DispatchQueue::waitForWorkersToFinish(kThreadTimeout));
    std::thread::id again;
    queue->sync([&] { again = std::this_thread::get_id(); });
    EXPECT_EQ(again, std::this_thread::get_id());
}

TEST_F(DispatchTest, QueueStaysAliveWhilePendingWorkRuns) {
    auto gate = DispatchSemaphore::make();
    auto done = DispatchSemaphore::make();
    {
        // The test's only reference ends with this scope while the first block is still held at
        // the gate, so the pending work has to keep the queue alive.
        auto queue = DispatchQueue::makeSerial("test.released");
        queue->async([gate] { (void)gate->wait(kThreadTimeout); });
        queue->async([done] { done->signal(); });
    }
    gate->signal();
    EXPECT_TRUE(done->wait(kThreadTimeout));
}

TEST_F(DispatchTest, AsyncAfterUsesTheProcessClockAndRunsOnTheQueue) {
    auto queue = DispatchQueue::makeSerial("test.after");
    std::atomic<bool> ran{false}, onQueue{false};
    queue->asyncAfter(2.0, [&] {
        // Set before ran, because the test stops waiting as soon as ran is true and then reads
        // this value.
        onQueue = queue->isCurrent();
        ran = true;
    });
    // After 1.9 of the 2.0 seconds the block is not due; the next step of 0.1 makes it due.
    loop().standin_advance(1.9);
    EXPECT_FALSE(ran.load());
    loop().standin_advance(0.1);
    // Advancing the clock only makes the block due. It then runs on a worker in real time, so the
    // test has to wait for it.
    EXPECT_TRUE(loop().standin_runUntil([&] { return ran.load(); }, kThreadTimeout));
    EXPECT_TRUE(onQueue.load());
}

TEST_F(DispatchTest, GroupWaitNotifyAndUnbalancedLeave) {
    auto group = DispatchGroup::make();
    auto gate = DispatchSemaphore::make();
    group->async(DispatchQueue::globalQueue(), [&] { (void)gate->wait(kThreadTimeout); });
    group->enter();
    // The block posted through the group counts as one and the explicit enter as another. The
    // first leaves by itself when its block ends; the second needs the leave call below.
    EXPECT_EQ(group->count(), 2);

    int notified = 0;
    group->notify(DispatchQueue::main(), [&] { ++notified; });
    EXPECT_FALSE(group->wait(0.01)); // still working
    gate->signal();
    group->leave();
    EXPECT_TRUE(group->wait(kThreadTimeout));
    EXPECT_EQ(notified, 0); // on the main queue: needs the run loop
    EXPECT_TRUE(loop().standin_runUntil([&] { return notified == 1; }, kThreadTimeout));

    group->leave(); // extra leave: ignored
    EXPECT_EQ(group->count(), 0);
    group->notify(DispatchQueue::main(), [&] { ++notified; }); // empty group: right away
    loop().standin_runUntilIdle();
    // One run from each notify call: the first does not fire again when the group is found empty a
    // second time.
    EXPECT_EQ(notified, 2);
}

TEST_F(DispatchTest, SemaphoreCountsAndTimesOut) {
    auto semaphore = DispatchSemaphore::make(1);
    // The starting count of 1 lets this wait succeed without blocking and uses it up, so the next
    // one times out.
    EXPECT_TRUE(semaphore->wait(0.0));
    EXPECT_FALSE(semaphore->wait(0.01));
    std::thread signaller([&] { semaphore->signal(); });
    EXPECT_TRUE(semaphore->wait(kThreadTimeout));
    signaller.join();
}

// Programs wait for background work before their statics are destroyed. Queued and running
// blocks hold that wait up; a worker waiting for the main queue cannot go on, so it does not.
TEST_F(DispatchTest, WaitingForWorkersCoversQueuedAndRunningBlocksButNotWaitsOnMain) {
    auto gate = DispatchSemaphore::make();
    std::atomic<int> finished{0};
    auto queue = DispatchQueue::makeSerial("test.wait-for-workers");
    queue->async([&] {
        gate->wait();
        ++finished;
    });
    queue->async([&] { ++finished; });
    // The first block is held at the gate and the second is queued behind it, so this wait has to
    // run out.
    EXPECT_FALSE(DispatchQueue::waitForWorkersToFinish(0.05));
    gate->signal();
    EXPECT_TRUE(DispatchQueue::waitForWorkersToFinish(kThreadTimeout));
    EXPECT_EQ(finished.load(), 2);

    std::atomic<bool> ranOnMain{false};
    DispatchQueue::globalQueue()->async([&] { dispatch_sync_main([&] { ranOnMain = true; }); });
    // The worker is stuck until the main thread runs its block, and the main thread is the one
    // waiting here. Counting that worker would make the wait time out.
    EXPECT_TRUE(DispatchQueue::waitForWorkersToFinish(kThreadTimeout));
    EXPECT_FALSE(ranOnMain.load());
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_TRUE(ranOnMain.load());
    // Running the loop has released the worker. Waiting again lets it finish before the local flag
    // it refers to goes away.
    EXPECT_TRUE(DispatchQueue::waitForWorkersToFinish(kThreadTimeout));
}
