/*
 * Maps the address of a store object to its key-value observers. Asking for the observers creates
 * an entry, while a change only looks one up, so objects nobody observes stay out of the table.
 */
#include "velloe_shared/SVStoreObjectObservers.h"
#include "coredata/NSManagedObject.h"
#include <map>
#include <memory>
#include <mutex>

namespace {
struct ObserverEntry {
    std::weak_ptr<const NSObject> object;
    std::shared_ptr<NSKeyValueObservers> observers;
};
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<const NSManagedObject*, ObserverEntry>& registry() {
    // Never freed, so the table can still be used while other statics are destroyed at exit.
    static auto* table = new std::map<const NSManagedObject*, ObserverEntry>();
    return *table;
}
} // namespace

NSKeyValueObservers& SVKeyValueObserversForObject(const NSManagedObject& object) {
    std::lock_guard lock(registryMutex());
    // Entries of objects that are gone (their address may be reused).
    std::erase_if(registry(), [](const auto& entry) { return entry.second.object.expired(); });
    auto& entry = registry()[&object];
    if (!entry.observers) {
        entry.object = object.weak_from_this();
        entry.observers = std::make_shared<NSKeyValueObservers>();
    }
    // The reference holds only while the object lives: once it is gone, a call for another object
    // drops the entry.
    return *entry.observers;
}

void SVStoreObjectDidChangeValueForKey(const NSManagedObject& object, const std::string& key) {
    // Shared ownership lets the observers run without the lock; one that asks for observers again
    // would otherwise deadlock.
    std::shared_ptr<NSKeyValueObservers> observers;
    {
        std::lock_guard lock(registryMutex());
        auto it = registry().find(&object);
        if (it == registry().end() || it->second.object.expired())
            return;
        observers = it->second.observers;
    }
    if (observers->observerCountForKey(key) > 0)
        observers->didChangeValueForKey(key, NSAny(), object.valueForKey(key));
}
