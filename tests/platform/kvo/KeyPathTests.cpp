/*
 * Checks reading, setting and observing values along dotted key paths, with a small in-memory
 * model whose setter reports to the model's own observer list. The tests link models into a chain,
 * act on the root or on a middle object, and compare what the handler recorded. An observation
 * lasts as long as its token, so the observing tests hold the token in a local. Delivery to the
 * main queue also needs the main thread declared first and the main run loop run afterwards.
 */
#include "foundation/NSKeyValueCoding.h"
#include "foundation/NSRunLoop.h"
#include <gtest/gtest.h>
#include <thread>

namespace {

// A small model: a person with a name and an address, an address with a city.
class Model : public NSObject, public NSKeyValueCoding {
public:
    NSKeyValueObservers& keyValueObservers() override { return _observers; }
    // A key that was never set reads the same as one holding nil.
    NSAny valueForKey(const std::string& key) const override {
        auto found = _values.find(key);
        return found == _values.end() ? NSAny() : found->second;
    }
    // The old value is fetched before the assignment overwrites it, and observers are told only
    // after the new value is stored, so a handler reading the model back sees the new one. Setting
    // an equal value still notifies, and any key is accepted.
    bool setValueForKey(const NSAny& value, const std::string& key) override {
        NSAny old = valueForKey(key);
        _values[key] = value;
        _observers.didChangeValueForKey(key, old, value);
        return true;
    }

private:
    NSKeyValueObservers _observers;
    std::map<std::string, NSAny> _values;
};

std::string text(const NSAny& value) {
    return value.string().value_or(value.isNil() ? "nil" : value.description());
}

TEST(KeyPaths, ValuesAreReadAndSetThroughTheObjectsOnThePath) {
    auto person = std::make_shared<Model>();
    auto address = std::make_shared<Model>();
    (void)person->setValueForKey(NSAny(address), "address");
    EXPECT_TRUE(NSSetValueForKeyPath(person, NSAny("Lyon"), "address.city"));
    EXPECT_EQ(text(NSValueForKeyPath(person, "address.city")), "Lyon");
    // A missing step answers nil and takes nothing.
    EXPECT_TRUE(NSValueForKeyPath(person, "employer.city").isNil());
    EXPECT_FALSE(NSSetValueForKeyPath(person, NSAny("x"), "employer.city"));
    // A plain object with no key-value coding answers nil instead of failing.
    EXPECT_TRUE(NSValueForKeyPath(std::make_shared<NSObject>(), "name").isNil());
}

TEST(KeyPaths, AChangeAnywhereOnThePathIsReportedAndTheRestIsFollowedAgain) {
    auto person = std::make_shared<Model>();
    auto home = std::make_shared<Model>();
    (void)home->setValueForKey(NSAny("Lyon"), "city");
    (void)person->setValueForKey(NSAny(home), "address");
    std::vector<std::string> heard;
    // The initial option calls the handler before this call returns, with the current city as the
    // new value and nil as the old. The handler writes to heard by reference, so heard is declared
    // first and outlives the token.
    auto observation = NSKeyValueObserveKeyPath(
        person, "address.city",
        [&](const NSKeyValueChange& change) {
            // The reported key is the whole observed path, not the last key on it.
            heard.push_back(change.key + " " + text(change.oldValue) + "->" + text(change.newValue) +
                            (change.initial ? " (initial)" : ""));
        },
        NSKeyValueObservingOptionInitial);
    (void)home->setValueForKey(NSAny("Nantes"), "city");
    auto work = std::make_shared<Model>();
    (void)work->setValueForKey(NSAny("Brest"), "city");
    (void)person->setValueForKey(NSAny(work), "address"); // a new object in the middle
    (void)home->setValueForKey(NSAny("Paris"), "city");   // the old one is no longer on the path
    (void)work->setValueForKey(NSAny("Rennes"), "city");
    (void)person->setValueForKey(NSAny(), "address");
    // Swapping home for work gives one report, Nantes to Brest, because the end value is compared
    // across the swap. Paris is missing since home had left the path, and clearing the address
    // ends the path in nil.
    EXPECT_EQ(heard, (std::vector<std::string>{"address.city nil->Lyon (initial)",
                                               "address.city Lyon->Nantes", "address.city Nantes->Brest",
                                               "address.city Brest->Rennes", "address.city Rennes->nil"}));
    // Gone with the token.
    observation.reset();
    (void)person->setValueForKey(NSAny(work), "address");
    EXPECT_EQ(heard.size(), 5u);
    // Putting work back on the path after the token is gone must not subscribe to either object
    // again.
    EXPECT_EQ(person->keyValueObservers().observerCountForKey("address"), 0u);
    EXPECT_EQ(work->keyValueObservers().observerCountForKey("city"), 0u);
}

TEST(KeyPaths, ChangesOnAnotherThreadReachMainQueueObserversOnMain) {
    // The thread running this test is declared the main one, and it is also the thread that drains
    // the queue below.
    NSRunLoop::setMainThreadID(std::this_thread::get_id());
    auto person = std::make_shared<Model>();
    auto home = std::make_shared<Model>();
    (void)person->setValueForKey(NSAny(home), "address");
    std::vector<std::pair<std::string, bool>> heard;
    auto observation = NSKeyValueObserveKeyPath(
        person, "address.city",
        [&](const NSKeyValueChange& change) { heard.emplace_back(text(change.newValue), NSIsMainThread()); },
        NSKeyValueObservingOptionMainQueue);
    std::thread worker([&] { (void)home->setValueForKey(NSAny("Lille"), "city"); });
    // Joining first means the worker can no longer touch heard when it is read.
    worker.join();
    EXPECT_TRUE(heard.empty()); // it waits for the main queue
    NSRunLoop::main().standin_runUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{{"Lille", true}}));
}

TEST(KeyPaths, TheRootIsNotKeptAlive) {
    auto person = std::make_shared<Model>();
    std::weak_ptr<Model> weak = person;
    int heard = 0;
    // The token outlives the person here, so it must neither keep the object alive nor need it
    // when it is released itself.
    auto observation = NSKeyValueObserveKeyPath(person, "name", [&](const NSKeyValueChange&) { ++heard; });
    (void)person->setValueForKey(NSAny("Ann"), "name");
    person.reset();
    EXPECT_TRUE(weak.expired());
    // Only the change to Ann is counted; destroying the root is not reported as a change.
    EXPECT_EQ(heard, 1);
}

} // namespace
