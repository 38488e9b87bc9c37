/*
 * Exercises the observer list on its own, with no model behind it: the tests call the change
 * notification directly and pass the old and new values themselves. Handlers are registered per
 * key and stay registered while their token lives and has not been invalidated. The tests cover
 * removal between and during deliveries, and delivery on the changing thread as against the main
 * queue.
 */
#include "foundation/NSKeyValueObserving.h"
#include "foundation/NSRunLoop.h"
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(KeyValueObserving, ObserversHearTheirKeyUntilTheirTokenGoes) {
    NSKeyValueObservers observers;
    std::vector<std::string> heard;
    // The list stores no values, so the caller supplies the current one, "a", for the initial
    // report.
    auto title = observers.observe(
        "title",
        [&](const NSKeyValueChange& change) {
            heard.push_back(change.key + ":" + change.oldValue.string().value_or("nil") + "->" +
                            change.newValue.string().value_or("nil") + (change.initial ? " (initial)" : ""));
        },
        NSKeyValueObservingOptionInitial, NSAny(std::string("a")));
    // This handler shares the list but not the key, so no "other" may show up in heard.
    auto other = observers.observe("other", [&](const NSKeyValueChange&) { heard.push_back("other"); });
    observers.didChangeValueForKey("title", NSAny(std::string("a")), NSAny(std::string("b")));
    EXPECT_EQ(observers.observerCountForKey("title"), 1u);
    title.reset();
    observers.didChangeValueForKey("title", NSAny(std::string("b")), NSAny(std::string("c")));
    EXPECT_EQ(observers.observerCountForKey("title"), 0u);
    EXPECT_EQ(heard, (std::vector<std::string>{"title:nil->a (initial)", "title:a->b"}));
}

TEST(KeyValueObserving, HandlersMayRemoveObservationsAndChangeTheKeyAgain) {
    NSKeyValueObservers observers;
    int first = 0, second = 0;
    std::shared_ptr<NSKeyValueObservation> secondToken;
    // Both tokens are captured by reference because they are assigned only after the handler is
    // built. That works since observing without the initial option does not call the handler
    // straight away.
    std::shared_ptr<NSKeyValueObservation> firstToken = observers.observe("k", [&](const NSKeyValueChange&) {
        ++first;
        secondToken.reset();                                   // removes another observer during delivery
        // Invalidating ends delivery but leaves the token object in place while its own handler is
        // still running.
        firstToken->invalidate();                              // and itself
        // Had this nested change been delivered to the same handler, first would have passed 1.
        observers.didChangeValueForKey("k", NSAny(), NSAny()); // not re-entered
    });
    secondToken = observers.observe("k", [&](const NSKeyValueChange&) { ++second; });
    observers.didChangeValueForKey("k", NSAny(), NSAny(int64_t{1}));
    // Both observers are gone by now, so this second change reaches nobody.
    observers.didChangeValueForKey("k", NSAny(), NSAny(int64_t{2}));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(KeyValueObserving, MainQueueObserversHearChangesOfOtherThreadsOnTheMainQueue) {
    NSRunLoop::setMainThreadID(std::this_thread::get_id());
    NSKeyValueObservers observers;
    std::vector<std::thread::id> threads;
    auto onMain = observers.observe(
        "k", [&](const NSKeyValueChange&) { threads.push_back(std::this_thread::get_id()); },
        NSKeyValueObservingOptionMainQueue);
    std::thread::id workerID;
    std::atomic<int> onWorker{0};
    // Without the main queue option the handler runs on the thread that makes the change. The
    // worker writes workerID before notifying, so the comparison reads a value set on its own
    // thread.
    auto anywhere = observers.observe("k", [&](const NSKeyValueChange&) {
        if (std::this_thread::get_id() == workerID)
            ++onWorker;
    });
    std::thread worker([&] {
        workerID = std::this_thread::get_id();
        observers.didChangeValueForKey("k", NSAny(), NSAny(int64_t{1}));
    });
    worker.join();
    // The direct delivery has finished by the time the worker is joined.
    EXPECT_EQ(onWorker, 1);
    EXPECT_TRUE(threads.empty()); // not yet: it waits for the main queue
    NSRunLoop::main().standin_runUntilIdle();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    // A token gone before the main queue runs: nothing is delivered.
    std::thread again([&] { observers.didChangeValueForKey("k", NSAny(), NSAny(int64_t{2})); });
    // The join ensures that the change was made while the token still existed, so what is tested
    // is dropping a delivery already waiting.
    again.join();
    onMain.reset();
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(threads.size(), 1u);
}

} // namespace
