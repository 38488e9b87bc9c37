#pragma once
// Key-value observation: an object that others may watch keeps an NSKeyValueObservers and tells
// it when one of its keys changed; observers registered for that key hear of it with the old and
// the new value.
//
//   // in the observed class
//   NSKeyValueObservers& keyValueObservers() { return _observers; }
//   void setTitle(std::string title) {
//       NSAny old(_title); _title = std::move(title);
//       _observers.didChangeValueForKey("title", old, NSAny(_title));
//   }
//   // an observer
//   _observation = window->keyValueObservers().observe("title", [weak](const NSKeyValueChange& change)
//   {...});
//
// Threads: the registry may be used from any thread. A handler runs on the thread that reported
// the change, unless it was registered with NSKeyValueObservingOptionMainQueue: then it runs on
// the main queue (at once when the change happened on the main thread, else posted to it).
// Handlers run without a lock held, so they may add or remove observations, also their own.
//
// An observation lasts as long as its token: destroying the token (or invalidate()) removes it;
// no call of its handler starts after that (one already running on another thread may finish).
#include "foundation/NSAny.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct NSKeyValueChange {
    std::string key;
    NSAny oldValue;
    NSAny newValue;
    // Whether this is the call made when the observation began (NSKeyValueObservingOptionInitial).
    bool initial = false;
};

using NSKeyValueObservingOptions = uint32_t;
// Call the handler once at once with the current value.
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionInitial = 1u << 2;
// Deliver on the main queue.
inline constexpr NSKeyValueObservingOptions NSKeyValueObservingOptionMainQueue = 1u << 8;

class NSKeyValueObservers;

class NSKeyValueObservation {
public:
    ~NSKeyValueObservation() { invalidate(); }
    NSKeyValueObservation(const NSKeyValueObservation&) = delete;
    NSKeyValueObservation& operator=(const NSKeyValueObservation&) = delete;
    void invalidate();
    bool isValid() const;

private:
    friend class NSKeyValueObservers;
    struct Entry;
    explicit NSKeyValueObservation(std::shared_ptr<Entry> entry) : _entry(std::move(entry)) {}
    std::shared_ptr<Entry> _entry;
};

class NSKeyValueObservers {
public:
    using Handler = std::function<void(const NSKeyValueChange&)>;

    NSKeyValueObservers() = default;
    ~NSKeyValueObservers();
    NSKeyValueObservers(const NSKeyValueObservers&) = delete;
    NSKeyValueObservers& operator=(const NSKeyValueObservers&) = delete;

    // `currentValue` is what an Initial call reports as the new value.
    [[nodiscard]] std::shared_ptr<NSKeyValueObservation> observe(const std::string& key, Handler handler,
                                                                 NSKeyValueObservingOptions options = 0,
                                                                 const NSAny& currentValue = NSAny());
    // Tells every observer of the key; every call is reported (whether the value really changed
    // is the caller's to decide).
    void didChangeValueForKey(const std::string& key, const NSAny& oldValue, const NSAny& newValue);
    size_t observerCountForKey(const std::string& key) const;

private:
    mutable std::mutex _mutex;
    std::map<std::string, std::vector<std::weak_ptr<NSKeyValueObservation::Entry>>> _entries;
};
