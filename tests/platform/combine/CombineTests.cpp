// Publishers, operators and the main schedulers, driven by the manual clock.
#include "combine/Combine.h"
#include "foundation/NSKeyValueObserving.h"
#include "foundation/NSRunLoop.h"
#include "platform/foundation_runtime/ManualClockFixture.h"
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Time moves when a test advances it, so delays are exact and no test really waits.
class CombineTest : public ManualClockTest {
protected:
    void standin_advance(double seconds) { loop().standin_advance(seconds); }
};

TEST_F(CombineTest, SinkDeliversUntilCancelledAndSubjectsFinish) {
    PassthroughSubject<int> subject;
    std::vector<int> received;
    int finished = 0;
    // The returned object holds the subscription, so it has to be kept for as long as values are
    // wanted.
    auto cancellable =
        subject.eraseToAnyPublisher().sink([&](int v) { received.push_back(v); }, [&] { ++finished; });
    subject.send(1);
    subject.send(2);
    EXPECT_EQ(subject.subscriberCount(), 1u);
    cancellable.cancel();
    EXPECT_EQ(subject.subscriberCount(), 0u);
    subject.send(3);
    EXPECT_EQ(received, (std::vector<int>{1, 2}));

    {
        // Multiplied by 10 so this subscriber's values can be told apart: the 4 arrives as 40.
        auto scoped = subject.eraseToAnyPublisher().sink([&](int v) { received.push_back(v * 10); });
        subject.send(4);
    } // destroyed: no more values
    subject.send(5);
    EXPECT_EQ(received, (std::vector<int>{1, 2, 40}));

    auto other = subject.eraseToAnyPublisher().sink([](int) {}, [&] { ++finished; });
    // The count becomes 1, not more, because the subscribers cancelled earlier are not told of the
    // completion.
    subject.sendCompletion();
    EXPECT_EQ(finished, 1);
    // A subject that has finished completes a new subscriber while it subscribes.
    auto late = subject.eraseToAnyPublisher().sink([](int) {}, [&] { ++finished; });
    EXPECT_EQ(finished, 2);

    // A subscriber that cancels itself while a value is delivered gets nothing more.
    PassthroughSubject<int> second;
    std::vector<int> once;
    // Declared ahead of the sink so that the closure can refer to it. The subject sends nothing on
    // subscribing, so it is assigned before the first value arrives.
    AnyCancellable self;
    self = second.eraseToAnyPublisher().sink([&](int v) {
        once.push_back(v);
        self.cancel();
    });
    second.send(7);
    second.send(8);
    EXPECT_EQ(once, (std::vector<int>{7}));
}

TEST_F(CombineTest, MapFilterRemoveDuplicatesAndCurrentValue) {
    CurrentValueSubject<int> subject(1);
    std::vector<std::string> received;
    auto c = subject.eraseToAnyPublisher()
                 .filter([](int v) { return v >= 0; })
                 .map([](int v) { return v / 2; })
                 .removeDuplicates()
                 .map([](int v) { return std::to_string(v); })
                 .sink([&](const std::string& v) { received.push_back(v); });
    // Duplicates are compared after halving and against the previous value alone. That is why 2
    // and 3 collapse into one "1", while the later 0 passes again after "2".
    for (int v : {1, -4, 2, 3, 3, 4, 0, 0, 6})
        subject.send(v);
    // 1 first (current value) -> "0"; -4 filtered; 2,3 -> "1"; 4 -> "2"; 0 -> "0"; 6 -> "3".
    EXPECT_EQ(received, (std::vector<std::string>{"0", "1", "2", "0", "3"}));
    // The subject keeps the raw value it was sent, untouched by the operators behind it.
    EXPECT_EQ(subject.value(), 6);

    std::vector<int> just;
    bool done = false;
    // Sends its value and completes inside sink(), so the results can be checked without running
    // the loop.
    auto j = Just(5)
                 .map([](int v) { return v + 1; })
                 .sink([&](int v) { just.push_back(v); }, [&] { done = true; });
    EXPECT_EQ(just, (std::vector<int>{6}));
    EXPECT_TRUE(done);
}

TEST_F(CombineTest, DebounceWaitsForQuietOnTheMainRunLoop) {
    // Both schedulers are expected to behave the same. The clock runs on from one pass to the
    // next, so times are compared with start.
    for (auto scheduler : {RunLoopScheduler::main(), DispatchQueueScheduler::main()}) {
        PassthroughSubject<int> subject;
        std::vector<std::pair<int, double>> received;
        auto c = subject.eraseToAnyPublisher().debounce(1.0, scheduler).sink([&](int v) {
            received.emplace_back(v, clock->now() - 1000.0);
        });
        double start = clock->now() - 1000.0;
        subject.send(1);
        standin_advance(0.5);
        subject.send(2);
        // That is 1.49 seconds after the first value but 0.99 after the second: the wait
        // restarted, and 1 has been dropped for good.
        standin_advance(0.99);
        EXPECT_TRUE(received.empty());
        standin_advance(0.01);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].first, 2);
        EXPECT_DOUBLE_EQ(received[0].second, start + 1.5);

        // Cancelled while a value waits: it never arrives.
        subject.send(3);
        // Cancelling must also withdraw the delivery already scheduled; advancing 5 seconds goes
        // far past the interval to show it.
        c.cancel();
        standin_advance(5);
        EXPECT_EQ(received.size(), 1u);
    }
}

TEST_F(CombineTest, ThrottleSendsFirstThenOnePerInterval) {
    struct Case {
        bool latest;
        std::vector<std::pair<int, double>> expected;
    };
    // The cases differ in the value kept during an interval: of 2, 3 and 4, the latest is 4 and
    // the first is 2.
    for (const auto& c : {Case{true, {{1, 0}, {4, 1}, {6, 3}}}, Case{false, {{1, 0}, {2, 1}, {6, 3}}}}) {
        SCOPED_TRACE(c.latest);
        // Drops work still queued from the previous pass, so it cannot run into this one.
        NSRunLoop::main().standin_removeAllPendingWork();
        PassthroughSubject<int> subject;
        std::vector<std::pair<int, double>> received;
        double start = clock->now();
        auto sub =
            subject.eraseToAnyPublisher().throttle(1.0, RunLoopScheduler::main(), c.latest).sink([&](int v) {
                // Rounded to milliseconds, since steps such as 0.2 + 0.2 + 0.6 need not add up
                // exactly in floating point.
                received.emplace_back(v, std::round((clock->now() - start) * 1000) / 1000);
            });
        subject.send(1); // at once
        standin_advance(0.2);
        subject.send(2);
        standin_advance(0.2);
        subject.send(3);
        subject.send(4);
        standin_advance(0.6); // end of the first interval: one of 2..4
        // The value sent at 1 opens an interval of its own, which ends at 2 with nothing waiting.
        // By 3 no interval is running, so 6 goes out without delay.
        standin_advance(1.0); // nothing waited
        standin_advance(1.0);
        subject.send(6); // quiet again: at once
        EXPECT_EQ(received, c.expected);
    }
}

TEST_F(CombineTest, MergeAndCombineLatest) {
    PassthroughSubject<int> a;
    PassthroughSubject<int> b;
    std::vector<int> merged;
    bool mergedDone = false;
    auto m = a.eraseToAnyPublisher()
                 .merge(b.eraseToAnyPublisher())
                 .sink([&](int v) { merged.push_back(v); }, [&] { mergedDone = true; });
    PassthroughSubject<std::string> names;
    std::vector<std::pair<int, std::string>> pairs;
    // Nothing is paired until both sides have a value: the 1 waits for "x". After that a value
    // from either side is paired with the latest of the other, so 3 gives (3, x) and "y" gives (3,
    // y).
    auto cl = a.eraseToAnyPublisher().combineLatest(names.eraseToAnyPublisher()).sink([&](const auto& p) {
        pairs.push_back(p);
    });
    a.send(1);
    b.send(2);
    names.send("x");
    a.send(3);
    names.send("y");
    a.sendCompletion();
    // A merged stream finishes when both sources have, so b can still deliver 4 after a has
    // completed.
    EXPECT_FALSE(mergedDone);
    b.send(4);
    b.sendCompletion();
    EXPECT_TRUE(mergedDone);
    EXPECT_EQ(merged, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(pairs, (std::vector<std::pair<int, std::string>>{{1, "x"}, {3, "x"}, {3, "y"}}));
}

TEST_F(CombineTest, NotificationAndKeyValuePublishers) {
    auto center = std::make_shared<NSNotificationCenter>();
    std::vector<std::string> names;
    auto sender = std::make_shared<NSObject>();
    // Name and sender must both match: the posts below vary one at a time, then repeat the
    // matching one after cancelling.
    auto n = NotificationPublisher(center, "Changed", NSAny(sender)).sink([&](const NSNotification& note) {
        names.push_back(note.name);
    });
    center->postNotificationName("Changed", NSAny(sender));
    center->postNotificationName("Changed", NSAny(std::make_shared<NSObject>()));
    center->postNotificationName("Other", NSAny(sender));
    n.cancel();
    center->postNotificationName("Changed", NSAny(sender));
    EXPECT_EQ(names, (std::vector<std::string>{"Changed"}));

    NSKeyValueObservers observers;
    std::vector<std::string> values;
    // The flag asks for the current value at once, so "a" arrives on subscribing. Later changes
    // deliver the new value, here "b", and not the old one.
    auto k = KeyValuePublisher(observers, "title", true, NSAny(std::string("a")))
                 .map([](const NSAny& v) { return v.string().value_or("?"); })
                 .sink([&](const std::string& v) { values.push_back(v); });
    observers.didChangeValueForKey("title", NSAny(std::string("a")), NSAny(std::string("b")));
    observers.didChangeValueForKey("other", NSAny(), NSAny(std::string("c")));
    EXPECT_EQ(observers.observerCountForKey("title"), 1u);
    k.cancel();
    // Cancelling must remove the observer from the shared table, not merely ignore its calls.
    EXPECT_EQ(observers.observerCountForKey("title"), 0u);
    observers.didChangeValueForKey("title", NSAny(), NSAny(std::string("d")));
    EXPECT_EQ(values, (std::vector<std::string>{"a", "b"}));
}

TEST_F(CombineTest, ReceiveOnMovesDeliveryToTheMainRunLoop) {
    PassthroughSubject<int> subject;
    std::vector<int> received;
    auto c = subject.eraseToAnyPublisher().receiveOn(RunLoopScheduler::main()).sink([&](int v) {
        received.push_back(v);
    });
    subject.send(1);
    // send() has returned without a delivery: the value is queued on the main run loop and arrives
    // when the loop runs.
    EXPECT_TRUE(received.empty());
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(received, (std::vector<int>{1}));
}

} // namespace
