/*
 * Keeps handlers per key and calls them when a change of that key is reported. The token returned
 * by observe owns the entry with the handler, while the registry holds it weakly, so dropping the
 * token is enough to end the observation and dead entries are pruned later. A report gathers the
 * living entries under the registry's lock and delivers after releasing it, directly or through
 * the main queue.
 */
#include "foundation/NSKeyValueObserving.h"
#include "foundation/Dispatch.h"
#include "foundation/NSRunLoop.h"
#include <algorithm>
#include <atomic>
#include <thread>

struct NSKeyValueObservation::Entry {
    std::mutex mutex; // held while the handler runs and while the entry is invalidated
    NSKeyValueObservers::Handler handler;
    NSKeyValueObservingOptions options = 0;
    bool valid = true;
    // The thread running the handler: a change it reports itself is not re-entered, and it may
    // invalidate its own observation without waiting for itself.
    std::atomic<std::thread::id> runningOn{};

    // The caller must hold the entry strongly for the whole call, since the handler may drop the
    // token that owns it.
    void deliver(const NSKeyValueChange& change) {
        std::unique_lock lock(mutex, std::defer_lock);
        if (runningOn == std::this_thread::get_id())
            return; // a change reported from inside this observer's own handler is not re-entered
        lock.lock();
        if (!valid)
            return;
        runningOn = std::this_thread::get_id();
        // The handler runs as a copy with the mutex released, so it may change observations, and
        // an invalidate from another thread does not wait for it to finish.
        auto handler = this->handler;
        lock.unlock();
        handler(change);
        lock.lock();
        runningOn = std::thread::id();
    }
};

void NSKeyValueObservation::invalidate() {
    if (!_entry)
        return;
    // Emptying _entry makes a second call do nothing, and the entry is freed on return unless a
    // delivery still holds it.
    auto entry = std::move(_entry);
    if (entry->runningOn == std::this_thread::get_id()) {
        entry->valid = false; // from inside its own handler
        return;
    }
    std::lock_guard lock(entry->mutex);
    entry->valid = false;
}

bool NSKeyValueObservation::isValid() const {
    return _entry != nullptr;
}

NSKeyValueObservers::~NSKeyValueObservers() = default;

std::shared_ptr<NSKeyValueObservation> NSKeyValueObservers::observe(const std::string& key, Handler handler,
                                                                    NSKeyValueObservingOptions options,
                                                                    const NSAny& currentValue) {
    auto entry = std::make_shared<NSKeyValueObservation::Entry>();
    entry->handler = std::move(handler);
    entry->options = options;
    {
        std::lock_guard lock(_mutex);
        auto& list = _entries[key];
        std::erase_if(list, [](const auto& weak) { return weak.expired(); });
        list.push_back(entry);
    }
    auto token = std::shared_ptr<NSKeyValueObservation>(new NSKeyValueObservation(entry));
    // The first call is made on the calling thread, before the token is returned, even if the main
    // queue option is set as well. The registry's lock is already released, so the handler may
    // observe further keys.
    if (options & NSKeyValueObservingOptionInitial)
        entry->deliver(NSKeyValueChange{key, NSAny(), currentValue, true});
    return token;
}

void NSKeyValueObservers::didChangeValueForKey(const std::string& key, const NSAny& oldValue,
                                               const NSAny& newValue) {
    // Strong references taken under the lock keep the entries alive through the loop below. An
    // observer added by one of the handlers does not hear this change.
    std::vector<std::shared_ptr<NSKeyValueObservation::Entry>> entries;
    {
        std::lock_guard lock(_mutex);
        auto found = _entries.find(key);
        if (found == _entries.end())
            return;
        std::erase_if(found->second, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : found->second)
            if (auto entry = weak.lock())
                entries.push_back(std::move(entry));
    }
    const NSKeyValueChange change{key, oldValue, newValue, false};
    for (const auto& entry : entries) {
        if ((entry->options & NSKeyValueObservingOptionMainQueue) && !NSIsMainThread()) {
            // The posted block holds the entry weakly, so a token dropped before the main queue
            // gets to it prevents the call.
            std::weak_ptr<NSKeyValueObservation::Entry> weak = entry;
            DispatchQueue::main()->async([weak, change] {
                if (auto alive = weak.lock())
                    alive->deliver(change);
            });
        } else {
            entry->deliver(change);
        }
    }
}

size_t NSKeyValueObservers::observerCountForKey(const std::string& key) const {
    std::lock_guard lock(_mutex);
    auto found = _entries.find(key);
    if (found == _entries.end())
        return 0;
    // Expired entries may still be in the list, as pruning happens only in observe and
    // didChangeValueForKey.
    return static_cast<size_t>(std::count_if(found->second.begin(), found->second.end(),
                                             [](const auto& weak) { return !weak.expired(); }));
}
