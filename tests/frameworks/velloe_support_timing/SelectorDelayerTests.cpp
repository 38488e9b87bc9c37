/*
 * Tests delayed and coalesced calls, and the helpers that run blocks on the main thread, against a
 * manual clock that the tests move forward through the main run loop. Requests made on a delayer
 * become due at a set clock time, and the callbacks record when or where they ran. Where another
 * thread takes part, the test keeps the main run loop going until a condition holds, within a time
 * limit.
 */
#include "foundation/NSClock.h"
#include "foundation/NSRunLoop.h"
#include "velloe_support/SVMainThread.h"
#include "velloe_support/SVSelectorDelayer.h"
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {
constexpr double kThreadTimeout = 20.0;

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // elapsed() and UpdatingView subtract this same 500.0; change all three together.
        clock = std::make_shared<NSManualClock>(500.0);
        NSClock::setShared(clock);
        NSRunLoop::main().standin_removeAllPendingWork();
    }
    void TearDown() override {
        // Callbacks in these tests capture locals by reference, and those locals are gone by now,
        // so leftover work must be dropped, not run.
        NSRunLoop::main().standin_removeAllPendingWork();
        NSClock::setShared(nullptr);
    }
    double elapsed() const { return clock->now() - 500.0; }
    void standin_advance(double seconds) { NSRunLoop::main().standin_advance(seconds); }
    std::shared_ptr<NSManualClock> clock;
};

// Something that owns a delayer, as a view owns the one that coalesces its updates.
class UpdatingView : public NSObject {
public:
    std::vector<double> updates;
    std::shared_ptr<NSManualClock> clock;
    void delayedUpdate() { updates.push_back(clock->now() - 500.0); }
};
} // namespace

TEST_F(TimingTest, TrailingDelayerFiresOnceAfterTheLastRequest) {
    auto view = std::make_shared<UpdatingView>();
    view->clock = clock;
    // The first flag makes each request restart the 0.1 delay; the second asks for the main
    // thread.
    auto delayer = SVSelectorDelayer::make(
        view, [](UpdatingView& v) { v.delayedUpdate(); }, 0.1, true, true);
    EXPECT_FALSE(delayer->isScheduledToFire());
    // Requests at 0, 0.05 and 0.13 move the due time to 0.1, 0.15 and 0.23 in turn, so nothing may
    // have run at 0.2299.
    delayer->requestFire();
    standin_advance(0.05);
    delayer->requestFire();
    standin_advance(0.08);
    delayer->requestFire(); // at 0.13: the fire moves to 0.23
    EXPECT_TRUE(delayer->isScheduledToFire());
    standin_advance(0.0999);
    EXPECT_TRUE(view->updates.empty());
    standin_advance(0.0001);
    ASSERT_EQ(view->updates.size(), 1u);
    EXPECT_NEAR(view->updates[0], 0.23, 1e-9);
    EXPECT_FALSE(delayer->isScheduledToFire());

    standin_advance(5.0);
    EXPECT_EQ(view->updates.size(), 1u); // once per run
    delayer->requestFire();              // a new run
    standin_advance(0.1);
    EXPECT_EQ(view->updates.size(), 2u);
}

TEST_F(TimingTest, LeadingDelayerFiresADelayAfterTheFirstRequest) {
    std::vector<double> fires;
    // With the first flag false the due time stays at 0.3; a restart by the second request would
    // have moved it to 0.5.
    auto delayer = SVSelectorDelayer::make([&] { fires.push_back(elapsed()); }, 0.3, false, true);
    delayer->requestFire();
    standin_advance(0.2);
    delayer->requestFire(); // does not push the fire back
    standin_advance(0.1);
    ASSERT_EQ(fires.size(), 1u);
    EXPECT_NEAR(fires[0], 0.3, 1e-9);
    delayer->requestFire();
    standin_advance(0.3);
    ASSERT_EQ(fires.size(), 2u);
    EXPECT_NEAR(fires[1], 0.6, 1e-9);
}

TEST_F(TimingTest, CancelledOrOrphanedRequestsDoNotFire) {
    int fired = 0;
    auto delayer = SVSelectorDelayer::make([&] { ++fired; }, 0.3, true, true);
    delayer->requestFire();
    delayer->cancelPreviousFireRequests();
    EXPECT_FALSE(delayer->isScheduledToFire());
    standin_advance(1.0);
    EXPECT_EQ(fired, 0);
    delayer->requestFire(); // usable again after a cancel
    standin_advance(0.3);
    EXPECT_EQ(fired, 1);

    // The target went away: nothing is called.
    auto view = std::make_shared<UpdatingView>();
    view->clock = clock;
    int calls = 0;
    auto viewDelayer = SVSelectorDelayer::make(
        view, [&](UpdatingView&) { ++calls; }, 0.1, true, true);
    viewDelayer->requestFire();
    view.reset();
    standin_advance(0.2);
    EXPECT_EQ(calls, 0);

    // The delayer itself went away with a request pending.
    auto doomed = SVSelectorDelayer::make([&] { ++fired; }, 0.1, true, true);
    doomed->requestFire();
    doomed.reset();
    standin_advance(0.2);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(NSRunLoop::main().standin_pendingCount(), 0u);
}

TEST_F(TimingTest, DelayerFiresOnTheRequestedKindOfThread) {
    std::atomic<int> mainFires{0}, backgroundFires{0};
    std::atomic<bool> backgroundOnMain{true};
    // Adds 1 on the main thread and 100 elsewhere, so a sum of 1 proves both a single fire and the
    // right thread.
    auto onMain = SVSelectorDelayer::make([&] { mainFires += NSIsMainThread() ? 1 : 100; }, 0.1, true, true);
    auto offMain = SVSelectorDelayer::make(
        [&] {
            // Stored before the count goes up, so whoever sees a count of 1 also sees this answer.
            backgroundOnMain = NSIsMainThread();
            ++backgroundFires;
        },
        0.1, true, false);

    // Requests from several threads at once still make one fire.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 50; ++j) {
                onMain->requestFire();
                offMain->requestFire();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The clock stood still during the 200 requests to each delayer, so 0.1 is enough for the last
    // of them.
    standin_advance(0.1);
    EXPECT_EQ(mainFires.load(), 1);
    EXPECT_TRUE(
        NSRunLoop::main().standin_runUntil([&] { return backgroundFires.load() == 1; }, kThreadTimeout));
    EXPECT_FALSE(backgroundOnMain.load());
}

TEST_F(TimingTest, MainThreadHelpers) {
    std::vector<std::string> steps;
    performBlockOnMainThread([&] { steps.push_back("inline"); });
    performBlockOnMainThreadAndWait([&] { steps.push_back("inline-wait"); });
    // A delay of 0 still goes through the run loop, so this block runs after the current code, not
    // inline.
    dispatchMainAfterDelay(0.0, [&] { steps.push_back("later"); });
    steps.push_back("after calls");
    EXPECT_EQ(steps, (std::vector<std::string>{"inline", "inline-wait", "after calls"}));
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(steps.back(), "later");

    double firedAt = -1;
    dispatchMainAfterDelay(1.5, [&] { firedAt = elapsed(); });
    standin_advance(1.4);
    EXPECT_EQ(firedAt, -1);
    standin_advance(0.1);
    EXPECT_DOUBLE_EQ(firedAt, 1.5);

    // From a worker: the plain form returns at once, the waiting form returns after the block ran.
    std::atomic<bool> posted{false}, waited{false}, workerDone{false};
    std::atomic<bool> bothOnMain{true};
    std::thread worker([&] {
        performBlockOnMainThread([&] {
            bothOnMain = bothOnMain && NSIsMainThread();
            posted = true;
        });
        performBlockOnMainThreadAndWait([&] {
            bothOnMain = bothOnMain && NSIsMainThread();
            waited = true;
        });
        // Copies waited, so a waiting form that returned before its block ran could leave this
        // false and make the check below fail.
        workerDone = waited.load();
    });
    // The loop must run before the join: the worker is blocked until the main thread runs its
    // block, so joining first would deadlock.
    EXPECT_TRUE(NSRunLoop::main().standin_runUntil([&] { return workerDone.load(); }, kThreadTimeout));
    worker.join();
    EXPECT_TRUE(posted.load());
    EXPECT_TRUE(bothOnMain.load());
}
