/*
 * Exercises NSNotificationCenter: which observers a post reaches, in what order and on which
 * thread, and when a registration ends. Each test has its own center from the fixture, so observer
 * counts start at zero, while the main run loop and the clock belong to the process and are reset
 * by ManualClockTest. Registrations come in two styles: addObserverForName returns a token that
 * removeObserver takes back, and addObserver is keyed by an observer object or a bare address.
 * Many blocks capture locals of the test by reference, so no post may follow once those locals are
 * gone.
 */
#include "ManualClockFixture.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSOperationQueue.h"
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {
// Objects that claim equality with every other Sender: filters must still go by identity.
class Sender : public NSObject {
public:
    // A filter that compared with isEqual would take b for a: the post of "Changed" by b would
    // then reach observer 2 as well and give 0b01111 instead of 0b01011.
    bool isEqual(const NSObject& other) const override {
        return dynamic_cast<const Sender*>(&other) != nullptr;
    }
};
} // namespace

class NotificationCenterTest : public ManualClockTest {
protected:
    // GoogleTest builds a new fixture object for each test, so registrations left behind by one
    // test cannot be heard in the next. It is a shared_ptr so that a helper such as SelfRemoving
    // can hold its own share.
    std::shared_ptr<NSNotificationCenter> center = std::make_shared<NSNotificationCenter>();
};

TEST_F(NotificationCenterTest, NameAndObjectFiltersSelectObservers) {
    auto a = std::make_shared<Sender>(), b = std::make_shared<Sender>();
    struct Case {
        std::string name;
        NSAny object;
        int expected; // bit mask of the observers that hear the post
    };
    std::vector<int> heard(5, 0);
    // The index is captured by value because the parameter is gone when the block runs; heard is
    // captured by reference and has to outlive the registrations.
    auto observe = [&](int index, const std::string& name, const NSAny& object) {
        return center->addObserverForName(name, object, nullptr,
                                          [&heard, index](const NSNotification&) { ++heard[index]; });
    };
    auto t0 = observe(0, "", {});                    // everything
    auto t1 = observe(1, "Changed", {});             // one name, any sender
    auto t2 = observe(2, "Changed", NSAny(a));       // one name, sender a
    auto t3 = observe(3, "", NSAny(b));              // any name, sender b
    auto t4 = observe(4, "Loaded", NSAny("note-1")); // a value filter (a store identifier)

    // Bit i stands for observer i. "Changed" from a is heard by 0 (no filter), 1 (name) and 2
    // (name and sender), so 1 + 2 + 4 = 0b00111. The "Loaded" rows show that a string filter
    // matches by value: the posted "note-1" is a separate NSAny from the one registered.
    std::vector<Case> cases{
        {"Changed", NSAny(a), 0b00111},
        {"Changed", NSAny(b), 0b01011},
        {"Changed", {}, 0b00011},
        {"Other", NSAny(a), 0b00001},
        {"Loaded", NSAny("note-1"), 0b10001},
        {"Loaded", NSAny("note-2"), 0b00001},
    };
    for (const auto& c : cases) {
        // Counts are cleared for each case so that a mask reflects one post only.
        std::fill(heard.begin(), heard.end(), 0);
        center->postNotificationName(c.name, c.object);
        // A nonzero count sets the bit, so the mask tells who heard the post, not how many times.
        int mask = 0;
        for (int i = 0; i < 5; ++i)
            mask |= heard[i] ? (1 << i) : 0;
        EXPECT_EQ(mask, c.expected) << c.name << " " << c.object.description();
    }
    EXPECT_EQ(center->observerCount(), 5u);
    for (auto& token : {t0, t1, t2, t3, t4})
        center->removeObserver(token);
    EXPECT_EQ(center->observerCount(), 0u);
}

TEST_F(NotificationCenterTest, DeliversNameObjectAndUserInfo) {
    auto sender = std::make_shared<Sender>();
    NSNotification received;
    // With a null queue the block has run by the time the post returns, so the checks can follow
    // directly. The block copies the notification because its parameter is only a reference.
    auto token =
        center->addObserverForName("Saved", {}, nullptr, [&](const NSNotification& n) { received = n; });
    center->postNotificationName("Saved", NSAny(sender), NSDictionary{{"count", NSAny(3)}});
    EXPECT_EQ(received.name, "Saved");
    EXPECT_EQ(received.objectAs<Sender>(), sender);
    EXPECT_EQ(NSDictionaryValue(received.userInfo, "count").integerValue(), 3);
    center->removeObserver(token);
}

TEST_F(NotificationCenterTest, ObjectFilterDoesNotKeepTheObjectAlive) {
    auto sender = std::make_shared<Sender>();
    std::weak_ptr<Sender> weak = sender;
    int heard = 0;
    auto token =
        center->addObserverForName("N", NSAny(sender), nullptr, [&](const NSNotification&) { ++heard; });
    sender.reset();
    // Expiry right after the reset shows that the registration holds no strong reference to its
    // filter object.
    EXPECT_TRUE(weak.expired());
    // The newcomer has the same type and counts as equal through isEqual. A filter that fell back
    // to equality, or that treated a dead object as "any sender", would raise heard to 1.
    auto newcomer = std::make_shared<Sender>();
    center->postNotificationName("N", NSAny(newcomer)); // a new object is not the old one
    EXPECT_EQ(heard, 0);
    center->removeObserver(token);
}

TEST_F(NotificationCenterTest, RemovalAndAdditionDuringDeliveryAreSafe) {
    std::vector<std::string> calls;
    // Declared ahead of the first block, which captures both by reference: second is filled in
    // after that block is registered but before the first post, and added stays null until the
    // first delivery.
    std::shared_ptr<NSObject> second, added;
    auto first = center->addObserverForName("N", {}, nullptr, [&](const NSNotification&) {
        calls.push_back("first");
        center->removeObserver(second); // removed before its turn: not called
        // The check limits this to one registration; otherwise each further post would add another
        // observer and overwrite the token of the last one.
        if (!added) {
            added = center->addObserverForName("N", {}, nullptr,
                                               [&](const NSNotification&) { calls.push_back("added"); });
        }
    });
    second = center->addObserverForName("N", {}, nullptr,
                                        [&](const NSNotification&) { calls.push_back("second"); });
    center->postNotificationName("N");
    // The observer added during this post is not called by it, though it matches the name; it
    // takes part from the next post on.
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    center->postNotificationName("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "first", "added"}));

    // An observer that removes itself while being called.
    int selfRemoving = 0;
    // Has to exist before the registration call, since the block refers to it and the token is
    // assigned only when that call returns.
    std::shared_ptr<NSObject> once;
    once = center->addObserverForName("Once", {}, nullptr, [&](const NSNotification&) {
        ++selfRemoving;
        // The registration being removed owns the block that is running now. The second post then
        // finds no observer, so the count stays at 1.
        center->removeObserver(once);
    });
    center->postNotificationName("Once");
    center->postNotificationName("Once");
    EXPECT_EQ(selfRemoving, 1);
}

TEST_F(NotificationCenterTest, ObserverFormRemovesByObserverNameAndObject) {
    auto observer = std::make_shared<NSObject>();
    auto a = std::make_shared<Sender>();
    std::vector<std::string> calls;
    center->addObserver(observer, "A", {}, [&](const NSNotification&) { calls.push_back("A"); });
    center->addObserver(observer, "B", NSAny(a), [&](const NSNotification&) { calls.push_back("B"); });
    // Shares observer and name with the registration above and differs only in having no sender
    // filter, so it shows whether the removal below takes the object into account.
    center->addObserver(observer, "B", {}, [&](const NSNotification&) { calls.push_back("B*"); });

    center->removeObserver(observer, "B", NSAny(a)); // just the filtered registration
    center->postNotificationName("B", NSAny(a));
    center->postNotificationName("A");
    // Posting "B" from a would have reached both "B" registrations before the removal; now only
    // the unfiltered one answers.
    EXPECT_EQ(calls, (std::vector<std::string>{"B*", "A"}));

    // Given neither name nor object, the removal covers what is left of this observer: "A" and the
    // unfiltered "B".
    center->removeObserver(observer);
    calls.clear();
    center->postNotificationName("A");
    center->postNotificationName("B");
    EXPECT_TRUE(calls.empty());
}

TEST_F(NotificationCenterTest, AnObserverThatIsGoneIsNotCalled) {
    int heard = 0;
    auto observer = std::make_shared<NSObject>();
    center->addObserver(observer, "N", {}, [&](const NSNotification&) { ++heard; });
    center->postNotificationName("N");
    // No removeObserver call follows: losing its last strong reference is enough to end the
    // observer's registration, so the center must not own the observer.
    observer.reset();
    center->postNotificationName("N");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(center->observerCount(), 0u);

    // Keyed by a plain identity (an object that removes itself in its destructor).
    struct SelfRemoving {
        // A share of the center, so that it still exists when the destructor calls it.
        std::shared_ptr<NSNotificationCenter> center;
        int* heard;
        explicit SelfRemoving(std::shared_ptr<NSNotificationCenter> c, int* h)
            : center(std::move(c)), heard(h) {
            // A bare address cannot tell the center whether the object is still alive. The
            // registration therefore lasts until the destructor removes it, which must happen
            // before the captured this dangles.
            center->addObserver(static_cast<const void*>(this), "N", {},
                                [this](const NSNotification&) { ++*this->heard; });
        }
        ~SelfRemoving() { center->removeObserver(static_cast<const void*>(this)); }
    };
    {
        SelfRemoving plain(center, &heard);
        center->postNotificationName("N");
    }
    center->postNotificationName("N");
    // One call came from the first observer and one from inside the scope above; the post after
    // the scope adds nothing.
    EXPECT_EQ(heard, 2);
}

TEST_F(NotificationCenterTest, PostsFromOtherThreadsAreDeliveredOnThePostingThread) {
    // Carries the id of the posting thread through userInfo, so the block can compare it with the
    // thread it runs on.
    struct ThreadBox : NSObject {
        std::thread::id id;
    };
    // Atomic because the block runs on four posting threads at once.
    std::atomic<int> onPoster{0}, total{0};
    auto token = center->addObserverForName("Worker", {}, nullptr, [&](const NSNotification& n) {
        auto box = NSDictionaryValue(n.userInfo, "thread").object<ThreadBox>();
        if (box && std::this_thread::get_id() == box->id)
            ++onPoster;
        ++total;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // One box per thread, filled before the first post and only read afterwards, so it
            // needs no lock.
            auto box = std::make_shared<ThreadBox>();
            box->id = std::this_thread::get_id();
            for (int i = 0; i < 100; ++i)
                center->postNotificationName("Worker", {}, {{"thread", NSAny(box)}});
        });
    }
    // Observers come and go on the main thread meanwhile.
    for (int i = 0; i < 200; ++i) {
        // Changes the list of observers while posts walk it. The empty block leaves the totals
        // alone, so they still come to 4 * 100 = 400.
        auto extra = center->addObserverForName("Worker", {}, nullptr, [](const NSNotification&) {});
        center->removeObserver(extra);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(total.load(), 400);
    EXPECT_EQ(onPoster.load(), 400);
    center->removeObserver(token);
}

TEST_F(NotificationCenterTest, QueueObserversRunOnTheirQueue) {
    bool onMain = false;
    int heard = 0;
    auto token =
        center->addObserverForName("N", {}, NSOperationQueue::mainQueue(), [&](const NSNotification&) {
            onMain = NSIsMainThread();
            ++heard;
        });
    // The join makes sure the post has returned before heard is read. It also shows that the post
    // does not wait for the block: the main thread is not turning its loop here, so such a wait
    // would never end.
    std::thread([&] { center->postNotificationName("N"); }).join();
    EXPECT_EQ(heard, 0);
    loop().standin_runUntilIdle();
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(onMain);

    center->postNotificationName("N"); // posted on the main queue already: delivered at once
    EXPECT_EQ(heard, 2);
    center->removeObserver(token);
}

TEST_F(NotificationCenterTest, ObserversOfOneNameAndOfEveryNameHearAPostInTheOrderTheyWereAdded) {
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<NSObject>> tokens;
    auto observe = [&](const std::string& name, const std::string& label) {
        tokens.push_back(center->addObserverForName(
            name, {}, nullptr, [&calls, label](const NSNotification&) { calls.push_back(label); }));
    };
    // Observers with and without a name alternate on purpose. A center that called all of one kind
    // before the other would give "any-1", "any-2", "n-1" and so fail the check on order.
    observe("", "any-1");
    observe("N", "n-1");
    observe("Other", "other");
    observe("N", "n-2");
    observe("", "any-2");
    observe("N", "n-3");
    center->postNotificationName("N");
    EXPECT_EQ(calls, (std::vector<std::string>{"any-1", "n-1", "n-2", "any-2", "n-3"}));
    calls.clear();
    center->postNotificationName(""); // a post without a name reaches only those of every name
    EXPECT_EQ(calls, (std::vector<std::string>{"any-1", "any-2"}));
    for (const auto& token : tokens)
        center->removeObserver(token);
    EXPECT_EQ(center->observerCount(), 0u);
}

TEST_F(NotificationCenterTest, RegistrationsOfAGoneObserverAreReleasedThoughTheirNameIsNeverPosted) {
    // What the block holds shows whether the registration is still kept.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto observer = std::make_shared<NSObject>();
    // The block owns a copy of held, so once the test drops its own reference, watch expires only
    // when the center destroys the block.
    center->addObserver(observer, "NeverPosted", {}, [held](const NSNotification&) {});
    held.reset();
    observer.reset();
    // Losing the observer does not free the block by itself; the registration is still stored at
    // this point.
    EXPECT_FALSE(watch.expired());
    // Other observers come and go (as views and controllers do), under other names.
    for (int i = 0; i < 200; ++i) {
        auto other = center->addObserverForName("Busy", {}, nullptr, [](const NSNotification&) {});
        center->removeObserver(other);
    }
    // Checked apart from the count: a count that merely skipped dead registrations could read 0
    // while the block was still held. Which of the calls above does the cleanup is left open.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(center->observerCount(), 0u);
}
