/*
 * Checks operation queues and operations: order, the concurrency limit, suspension, cancellation,
 * and waiting from the main thread. Blocks on ordinary queues run on other threads, so their
 * results are atomics or are read only after a wait, whereas main queue blocks run when the test
 * turns the run loop. GatedOperation holds an operation in its executing state through two
 * semaphores, which lets a test look at the queue at a known moment. Blocks refer to locals of the
 * test, so queued work has to finish before the test returns.
 */
#include "ManualClockFixture.h"
#include "foundation/Dispatch.h"
#include "foundation/NSOperationQueue.h"
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using OperationQueueTest = ManualClockTest;

namespace {
// An operation that waits at a gate until the test opens it, so a test can hold it "executing".
class GatedOperation : public NSOperation {
public:
    // Signalled from inside main, so a successful wait on it proves that the operation is
    // executing.
    std::shared_ptr<DispatchSemaphore> started = DispatchSemaphore::make();
    // Has to be signalled by the test for main to end promptly. The wait in main is limited by
    // kThreadTimeout, so an operation left behind by a failed ASSERT ends late instead of hanging.
    std::shared_ptr<DispatchSemaphore> gate = DispatchSemaphore::make();
    std::atomic<bool> ranMain{false};
    void main() override {
        // Set before started is signalled, so a test woken by that signal already sees it.
        ranMain = true;
        started->signal();
        (void)gate->wait(kThreadTimeout);
    }
};
} // namespace

TEST_F(OperationQueueTest, SerialQueueRunsOperationsInOrderOneAtATime) {
    auto queue = NSOperationQueue::make("com.corvane.velloe.file-promise-queue");
    queue->setMaxConcurrentOperationCount(1);
    EXPECT_EQ(queue->name(), "com.corvane.velloe.file-promise-queue");
    EXPECT_EQ(queue->maxConcurrentOperationCount(), 1);
    std::atomic<int> inFlight{0}, maxInFlight{0};
    // A plain vector is enough: with a limit of 1 no two blocks push at the same time, and the
    // test reads it only after the wait.
    std::vector<int> order;
    std::atomic<bool> sawQueue{true};
    for (int i = 0; i < 50; ++i) {
        queue->addOperationWithBlock([&, i] {
            int now = ++inFlight;
            maxInFlight = std::max(maxInFlight.load(), now);
            if (NSOperationQueue::currentQueue() != queue)
                sawQueue = false;
            order.push_back(i);
            --inFlight;
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(queue->operationCount(), 0);
    EXPECT_EQ(maxInFlight.load(), 1);
    EXPECT_TRUE(sawQueue.load());
    ASSERT_EQ(order.size(), 50u);
    // Each index is pushed once, so 50 entries in rising order mean exactly 0 to 49 as added.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(OperationQueueTest, ConcurrencyLimitIsHonoured) {
    auto queue = NSOperationQueue::make("limited");
    queue->setMaxConcurrentOperationCount(2);
    std::vector<std::shared_ptr<GatedOperation>> ops;
    for (int i = 0; i < 3; ++i) {
        ops.push_back(std::make_shared<GatedOperation>());
        queue->addOperation(ops.back());
    }
    // Both must be running before the third is checked; each then keeps its slot until its gate
    // opens.
    ASSERT_TRUE(ops[0]->started->wait(kThreadTimeout));
    ASSERT_TRUE(ops[1]->started->wait(kThreadTimeout));
    EXPECT_FALSE(ops[2]->started->wait(0.05)); // no third slot
    EXPECT_FALSE(ops[2]->isExecuting());
    // Frees one of the two slots while the other operation is still held, so the third can start
    // only through this slot.
    ops[0]->gate->signal();
    EXPECT_TRUE(ops[2]->started->wait(kThreadTimeout));
    ops[1]->gate->signal();
    ops[2]->gate->signal();
    queue->waitUntilAllOperationsAreFinished();
    for (auto& op : ops)
        EXPECT_TRUE(op->isFinished());
}

// The rendering pattern: suspend, keep what already runs, cancel what only waits, resume.
TEST_F(OperationQueueTest, CancellingAQueuedOperationOfASuspendedQueueKeepsTheRunningOne) {
    auto queue = NSOperationQueue::make("com.corvane.velloe.PDF-rendering-queue");
    queue->setMaxConcurrentOperationCount(1);
    auto running = std::make_shared<GatedOperation>();
    auto waiting = std::make_shared<GatedOperation>();
    std::atomic<int> completions{0};
    waiting->setCompletionBlock([&] { ++completions; });
    queue->addOperation(running);
    queue->addOperation(waiting);
    // Suspending before the first operation has started could hold that one back too, and the
    // checks below need it executing.
    ASSERT_TRUE(running->started->wait(kThreadTimeout));

    queue->setSuspended(true);
    EXPECT_TRUE(queue->isSuspended());
    EXPECT_TRUE(running->isExecuting());
    EXPECT_FALSE(waiting->isExecuting());
    EXPECT_FALSE(waiting->isFinished());
    // Cancelled while still queued, and the queue must be resumed before the final wait so that
    // this operation can leave it.
    waiting->cancel();
    queue->setSuspended(false);

    // Only this gate is opened. If main of the waiting operation did run, it would block at its
    // own gate and set ranMain.
    running->gate->signal();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(running->isFinished());
    EXPECT_TRUE(waiting->isFinished());
    EXPECT_FALSE(waiting->ranMain.load());
    // A cancelled operation still finishes and runs its completion block once, so code that relies
    // on completion is not left waiting.
    EXPECT_EQ(completions.load(), 1);
}

TEST_F(OperationQueueTest, SuspendedQueueStartsNothingAndCancelAllDropsQueuedWork) {
    auto queue = NSOperationQueue::make();
    // Suspended before anything is added, so no block can slip through first.
    queue->setSuspended(true);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i)
        queue->addOperationWithBlock([&] { ++ran; });
    EXPECT_EQ(queue->operationCount(), 5);
    // Used as a bounded wait: false means that no block ran within 0.05 seconds of real time.
    EXPECT_FALSE(loop().standin_runUntil([&] { return ran.load() > 0; }, 0.05));

    queue->cancelAllOperations();
    for (auto& op : queue->operations())
        EXPECT_TRUE(op->isCancelled());
    // A suspended queue starts nothing, so it is resumed before waiting for it to drain.
    queue->setSuspended(false);
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue->operationCount(), 0);
}

TEST_F(OperationQueueTest, QueueLetsAFinishedOperationGoAndIgnoresASecondAdd) {
    auto queue = NSOperationQueue::make();
    std::weak_ptr<NSOperation> weak;
    std::atomic<int> ran{0};
    {
        // Two blocks in one operation: a single run brings ran to 2, and if either repeated add
        // were accepted as another run, the total would be higher.
        auto op = NSBlockOperation::blockOperationWithBlock([&] { ++ran; });
        op->addExecutionBlock([&] { ++ran; });
        weak = op;
        queue->addOperation(op);
        queue->addOperation(op); // already queued: ignored
        op->waitUntilFinished();
        queue->addOperation(op); // finished: ignored
    }
    // The local op is gone here, so weak can expire only if the queue has dropped its reference
    // too; draining the queue first gives it the chance.
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_TRUE(weak.expired());
}

TEST_F(OperationQueueTest, MainQueueRunsOperationsOnTheMainRunLoop) {
    auto main = NSOperationQueue::mainQueue();
    EXPECT_EQ(main->maxConcurrentOperationCount(), 1);
    std::vector<int> order;
    bool onMain = true;
    main->addOperationWithBlock([&] {
        onMain =
            onMain && NSIsMainThread() && NSOperationQueue::currentQueue() == NSOperationQueue::mainQueue();
        order.push_back(1);
    });
    main->addOperationWithBlock([&] { order.push_back(2); });
    // Adding to the main queue from the main thread does not run the block inline; it waits for a
    // turn of the loop.
    EXPECT_TRUE(order.empty());
    loop().standin_runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onMain);

    // Waiting for the main queue on the main thread runs the loop instead of deadlocking.
    main->addOperationWithBlock([&] { order.push_back(3); });
    main->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order.back(), 3);
}

TEST_F(OperationQueueTest, OperationStartedByHandRunsOnceAndSkipsMainWhenCancelled) {
    std::atomic<int> ran{0};
    auto op = NSBlockOperation::blockOperationWithBlock([&] { ++ran; });
    // Runs the block on the calling thread before returning, so ran can be read at once; the
    // second start finds the operation finished and does nothing.
    op->start();
    op->start();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(op->isFinished());

    auto cancelled = NSBlockOperation::blockOperationWithBlock([&] { ++ran; });
    cancelled->cancel();
    // Starting a cancelled operation still brings it to the finished state, without running its
    // block.
    cancelled->start();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(cancelled->isFinished());
}

TEST_F(OperationQueueTest, WaitingOnTheMainThreadLetsOperationsReachTheMainThread) {
    // A render-like operation hands its result to the main thread and waits for it there.
    auto queue = NSOperationQueue::make("renderer");
    queue->setMaxConcurrentOperationCount(1);
    std::vector<int> shown;
    for (int i = 0; i < 3; ++i) {
        queue->addOperationWithBlock(
            [&shown, i] { dispatch_sync_main([&shown, i] { shown.push_back(i); }); });
    }
    // Each worker block waits inside dispatch_sync_main for the main thread. If this wait only
    // blocked the main thread, both sides would wait for each other forever, so it has to run the
    // loop meanwhile.
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2}));

    auto op =
        NSBlockOperation::blockOperationWithBlock([&] { dispatch_sync_main([&] { shown.push_back(3); }); });
    queue->addOperation(op);
    // The same deadlock threatens when waiting for a single operation rather than the whole queue.
    op->waitUntilFinished();
    EXPECT_EQ(shown.back(), 3);
}
