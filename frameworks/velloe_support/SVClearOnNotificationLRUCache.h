#pragma once
// A least-recently-used cache of at most `maximumSize` entries that empties itself whenever a
// notification of the given name is posted on the default notification center. Safe to use
// from any thread.
#include "foundation/NSNotificationCenter.h"
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

template <class Key, class Value, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class SVClearOnNotificationLRUCache {
public:
    SVClearOnNotificationLRUCache(size_t maximumSize, const std::string& notificationName)
        : _state(std::make_shared<State>()) {
        _state->maximumSize = maximumSize;
        std::weak_ptr<State> weakState = _state;
        _token = NSNotificationCenter::defaultCenter()->addObserverForName(
            notificationName, NSAny(), nullptr, [weakState](const NSNotification&) {
                if (auto state = weakState.lock()) {
                    state->removeAll();
                }
            });
    }
    ~SVClearOnNotificationLRUCache() { NSNotificationCenter::defaultCenter()->removeObserver(_token); }
    SVClearOnNotificationLRUCache(const SVClearOnNotificationLRUCache&) = delete;
    SVClearOnNotificationLRUCache& operator=(const SVClearOnNotificationLRUCache&) = delete;

    // The value under the key (now the most recently used), or an empty Value.
    Value objectForKey(const Key& key) {
        std::lock_guard lock(_state->mutex);
        auto found = _state->index.find(key);
        if (found == _state->index.end()) {
            return Value{};
        }
        _state->order.splice(_state->order.begin(), _state->order, found->second);
        return found->second->second;
    }

    // Keeps the value under the key, dropping the least recently used entry when full.
    void setObject(Value value, const Key& key) {
        std::lock_guard lock(_state->mutex);
        if (_state->maximumSize == 0) {
            return;
        }
        if (auto found = _state->index.find(key); found != _state->index.end()) {
            found->second->second = std::move(value);
            _state->order.splice(_state->order.begin(), _state->order, found->second);
            return;
        }
        _state->order.emplace_front(key, std::move(value));
        _state->index.emplace(key, _state->order.begin());
        while (_state->order.size() > _state->maximumSize) {
            _state->index.erase(_state->order.back().first);
            _state->order.pop_back();
        }
    }

    void removeAllObjects() { _state->removeAll(); }

    size_t count() const {
        std::lock_guard lock(_state->mutex);
        return _state->order.size();
    }
    size_t maximumSize() const { return _state->maximumSize; }

private:
    struct State {
        std::mutex mutex;
        size_t maximumSize = 0;
        std::list<std::pair<Key, Value>> order; // most recently used first
        std::unordered_map<Key, typename std::list<std::pair<Key, Value>>::iterator, Hash, Equal> index;

        void removeAll() {
            std::lock_guard lock(mutex);
            index.clear();
            order.clear();
        }
    };
    std::shared_ptr<State> _state;
    std::shared_ptr<NSObject> _token;
};
