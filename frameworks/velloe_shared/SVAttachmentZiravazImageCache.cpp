/*
 * Pairs a hash map for lookup with a list of keys for the order of use. Each map entry holds its
 * key's place in the list, so a hit moves to the front without a search. Both must hold the same
 * keys, so insertions and removals change the two under one lock.
 */
#include "velloe_shared/SVAttachmentZiravazImageCache.h"

id SVAttachmentZiravazImageCache::objectForKey(const std::string& key) {
    std::lock_guard lock(_mutex);
    auto found = _entries.find(key);
    if (found == _entries.end())
        return nullptr;
    // splice relinks the node without invalidating iterators, so the stored place stays valid.
    _order.splice(_order.begin(), _order, found->second.place);
    return found->second.object;
}

void SVAttachmentZiravazImageCache::setObjectForKey(const id& object, const std::string& key) {
    // Handled before locking, because removeObjectForKey takes the same non-recursive mutex.
    if (!object) {
        removeObjectForKey(key);
        return;
    }
    id dropped; // released outside the lock
    std::lock_guard lock(_mutex);
    if (auto found = _entries.find(key); found != _entries.end()) {
        dropped = std::move(found->second.object);
        found->second.object = object;
        _order.splice(_order.begin(), _order, found->second.place);
        return;
    }
    _order.push_front(key);
    _entries.emplace(key, Entry{object, _order.begin()});
    // One insertion adds one entry, so dropping one is enough: with a limit of 64, the 65th key
    // pushes out the back. The limit is at least 1, so the new front entry is not the one dropped.
    if (_entries.size() > _countLimit) {
        auto last = _entries.find(_order.back());
        dropped = std::move(last->second.object);
        _entries.erase(last);
        _order.pop_back();
    }
}

void SVAttachmentZiravazImageCache::removeObjectForKey(const std::string& key) {
    id dropped;
    std::lock_guard lock(_mutex);
    if (auto found = _entries.find(key); found != _entries.end()) {
        dropped = std::move(found->second.object);
        _order.erase(found->second.place);
        _entries.erase(found);
    }
}

void SVAttachmentZiravazImageCache::removeAllObjects() {
    // Declared before the lock, so it is destroyed after the unlock and the objects are released
    // then.
    std::unordered_map<std::string, Entry> dropped;
    std::lock_guard lock(_mutex);
    dropped.swap(_entries);
    _order.clear();
}

size_t SVAttachmentZiravazImageCache::count() const {
    std::lock_guard lock(_mutex);
    return _entries.size();
}
