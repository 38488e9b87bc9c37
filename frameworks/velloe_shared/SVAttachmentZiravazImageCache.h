#pragma once
// A cache of preview images (any object) under keys such as a page's ziravazImageCacheKey. Holds
// at most `countLimit` entries and drops the least recently used one beyond that. Thread-safe.
#include "foundation/NSObject.h"
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

class SVAttachmentZiravazImageCache : public NSObject {
public:
    explicit SVAttachmentZiravazImageCache(size_t countLimit = 64)
        : _countLimit(countLimit == 0 ? 1 : countLimit) {}

    id objectForKey(const std::string& key);
    void setObjectForKey(const id& object, const std::string& key);
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();
    size_t count() const;
    size_t countLimit() const { return _countLimit; }

private:
    using Order = std::list<std::string>;
    struct Entry {
        id object;
        Order::iterator place;
    };
    const size_t _countLimit;
    mutable std::mutex _mutex;
    Order _order; // most recently used first
    std::unordered_map<std::string, Entry> _entries;
};
