#pragma once
// A map table with weak keys and strong values: an entry lives while its key object does.
// Entries whose key has gone are dropped on the next change or count; lookups never find them.
// Not thread-safe (like its users).
#include <cstddef>
#include <map>
#include <memory>

template <class Key, class Value> class NSMapTable {
public:
    // weakToStrongObjectsMapTable
    static std::shared_ptr<NSMapTable> weakToStrongObjectsMapTable() {
        return std::make_shared<NSMapTable>();
    }

    // nullptr-like empty value when the key has no live entry.
    Value objectForKey(const std::shared_ptr<Key>& key) const {
        if (!key)
            return Value{};
        auto it = _entries.find(key.get());
        if (it == _entries.end() || it->second.key.expired())
            return Value{};
        return it->second.value;
    }
    void setObject(Value value, const std::shared_ptr<Key>& key) {
        if (!key)
            return;
        purge();
        // An address reused by a new object replaces the dead entry of the old one.
        _entries.insert_or_assign(key.get(), Entry{key, std::move(value)});
    }
    void removeObjectForKey(const std::shared_ptr<Key>& key) {
        if (key)
            _entries.erase(key.get());
    }
    void removeAllObjects() { _entries.clear(); }
    std::size_t count() {
        purge();
        return _entries.size();
    }

private:
    struct Entry {
        std::weak_ptr<Key> key;
        Value value;
    };
    void purge() {
        std::erase_if(_entries, [](const auto& item) { return item.second.key.expired(); });
    }
    std::map<const Key*, Entry> _entries;
};
