#pragma once
// A small keyed cache of answers: a read with a default computes and keeps the answer on a miss;
// absent answers (an empty optional) are kept like any other. Safe to empty from another thread
// (share updates arrive on the thread that posts them).
#include <functional>
#include <map>
#include <mutex>
#include <string>

template <class Key, class Value> class SVActivityCache {
public:
    explicit SVActivityCache(std::string name = {}) : _name(std::move(name)) {}

    // The kept value for the key; on a miss, `makeDefault()` is kept and answered. The default is
    // computed outside the lock so that it may read other caches.
    template <class F> Value value(const Key& key, F&& makeDefault) {
        {
            std::lock_guard lock(_mutex);
            if (auto found = _values.find(key); found != _values.end())
                return found->second;
        }
        Value made = makeDefault();
        std::lock_guard lock(_mutex);
        return _values.try_emplace(key, std::move(made)).first->second;
    }
    bool contains(const Key& key) const {
        std::lock_guard lock(_mutex);
        return _values.count(key) != 0;
    }
    size_t count() const {
        std::lock_guard lock(_mutex);
        return _values.size();
    }
    void removeAll() {
        std::lock_guard lock(_mutex);
        _values.clear();
    }
    const std::string& name() const { return _name; }

private:
    std::string _name;
    mutable std::mutex _mutex;
    std::map<Key, Value> _values;
};
