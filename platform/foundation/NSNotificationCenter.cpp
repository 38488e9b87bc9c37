#include "foundation/NSNotificationCenter.h"

#include "foundation/NSOperationQueue.h"
#include <algorithm>
#include <atomic>

namespace {

// The token of a block registration: its address is the observer key.
class NSNotificationObserverToken final : public NSObject {};

// What an object filter holds: nothing, an object (by identity, weakly) or a value.
struct ObjectFilter {
    enum class Kind { Any, Object, Value } kind = Kind::Any;
    std::weak_ptr<NSObject> object;
    NSAny value;

    static ObjectFilter from(const NSAny& any) {
        ObjectFilter filter;
        if (any.isNil()) {
            return filter;
        }
        if (auto object = any.get<std::shared_ptr<NSObject>>()) {
            filter.kind = Kind::Object;
            filter.object = *object;
        } else {
            filter.kind = Kind::Value;
            filter.value = any;
        }
        return filter;
    }

    // Whether a posted object passes the filter.
    bool matches(const NSAny& posted) const {
        switch (kind) {
        case Kind::Any:
            return true;
        case Kind::Object: {
            auto object = posted.get<std::shared_ptr<NSObject>>();
            // Same control block: the very object (also after the filter's object has gone,
            // nothing new can match it).
            return object && *object && !object->owner_before(this->object) &&
                   !this->object.owner_before(*object);
        }
        case Kind::Value:
            return !posted.is<std::shared_ptr<NSObject>>() && posted == value;
        }
        return false;
    }

    // Whether this filter is the one a removal names (nil names every filter).
    bool isNamedBy(const ObjectFilter& other) const {
        switch (other.kind) {
        case Kind::Any:
            return true;
        case Kind::Object:
            return kind == Kind::Object && !object.owner_before(other.object) &&
                   !other.object.owner_before(object);
        case Kind::Value:
            return kind == Kind::Value && value == other.value;
        }
        return false;
    }
};

} // namespace

struct NSNotificationCenter::Registration {
    NSNotificationName name;
    ObjectFilter filter;
    const void* observerKey = nullptr;
    bool observerIsWeak = false;
    std::weak_ptr<NSObject> observer;
    std::shared_ptr<NSObject> token; // keeps the key's address unique while registered
    std::shared_ptr<NSOperationQueue> queue;
    NSNotificationBlock block;
    std::atomic<bool> removed{false};

    bool isExpired() const { return observerIsWeak && observer.expired(); }
};

NSNotificationCenter::NSNotificationCenter() = default;
NSNotificationCenter::~NSNotificationCenter() = default;

std::shared_ptr<NSNotificationCenter> NSNotificationCenter::defaultCenter() {
    // Never destroyed: objects that outlive static destruction at process exit (the shared note
    // context and its managed object contexts) still remove their observers from it then.
    static const auto* center =
        new std::shared_ptr<NSNotificationCenter>(std::make_shared<NSNotificationCenter>());
    return *center;
}

std::shared_ptr<NSObject>
NSNotificationCenter::addObserverForName(const NSNotificationName& name, const NSAny& object,
                                         const std::shared_ptr<NSOperationQueue>& queue,
                                         NSNotificationBlock block) {
    auto token = std::make_shared<NSNotificationObserverToken>();
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->filter = ObjectFilter::from(object);
    registration->observerKey = token.get();
    registration->token = token;
    registration->queue = queue;
    registration->block = std::move(block);
    std::lock_guard lock(_mutex);
    _registrations.push_back(std::move(registration));
    return token;
}

void NSNotificationCenter::addObserver(const std::shared_ptr<NSObject>& observer,
                                       const NSNotificationName& name, const NSAny& object,
                                       NSNotificationBlock block) {
    if (!observer) {
        return;
    }
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->filter = ObjectFilter::from(object);
    registration->observerKey = observer.get();
    registration->observerIsWeak = true;
    registration->observer = observer;
    registration->block = std::move(block);
    std::lock_guard lock(_mutex);
    _registrations.push_back(std::move(registration));
}

void NSNotificationCenter::addObserver(const void* observer, const NSNotificationName& name,
                                       const NSAny& object, NSNotificationBlock block) {
    addObserver(observer, name, object, nullptr, std::move(block));
}

void NSNotificationCenter::addObserver(const void* observer, const NSNotificationName& name,
                                       const NSAny& object, const std::shared_ptr<NSOperationQueue>& queue,
                                       NSNotificationBlock block) {
    if (!observer) {
        return;
    }
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->filter = ObjectFilter::from(object);
    registration->observerKey = observer;
    registration->queue = queue;
    registration->block = std::move(block);
    std::lock_guard lock(_mutex);
    _registrations.push_back(std::move(registration));
}

void NSNotificationCenter::removeObserver(const void* observer) {
    if (!observer) {
        return;
    }
    std::vector<std::shared_ptr<Registration>> removed; // released outside the lock
    std::lock_guard lock(_mutex);
    std::erase_if(_registrations, [&](const std::shared_ptr<Registration>& registration) {
        if (registration->observerKey != observer) {
            return false;
        }
        registration->removed.store(true);
        removed.push_back(registration);
        return true;
    });
}

void NSNotificationCenter::removeObserver(const void* observer, const NSNotificationName& name,
                                          const NSAny& object) {
    if (!observer) {
        return;
    }
    ObjectFilter named = ObjectFilter::from(object);
    std::vector<std::shared_ptr<Registration>> removed;
    std::lock_guard lock(_mutex);
    std::erase_if(_registrations, [&](const std::shared_ptr<Registration>& registration) {
        if (registration->observerKey != observer || (!name.empty() && registration->name != name) ||
            !registration->filter.isNamedBy(named)) {
            return false;
        }
        registration->removed.store(true);
        removed.push_back(registration);
        return true;
    });
}

void NSNotificationCenter::postNotificationName(const NSNotificationName& name, const NSAny& object,
                                                NSDictionary userInfo) {
    postNotification(NSNotification{name, object, std::move(userInfo)});
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
    std::vector<std::shared_ptr<Registration>> matching;
    std::vector<std::shared_ptr<Registration>> expired;
    {
        std::lock_guard lock(_mutex);
        std::erase_if(_registrations, [&](const std::shared_ptr<Registration>& registration) {
            if (registration->isExpired()) {
                registration->removed.store(true);
                expired.push_back(registration);
                return true;
            }
            return false;
        });
        for (const auto& registration : _registrations) {
            if ((registration->name.empty() || registration->name == notification.name) &&
                registration->filter.matches(notification.object)) {
                matching.push_back(registration);
            }
        }
    }
    for (const auto& registration : matching) {
        if (registration->removed.load()) {
            continue;
        }
        std::shared_ptr<NSObject> keepAlive;
        if (registration->observerIsWeak) {
            keepAlive = registration->observer.lock();
            if (!keepAlive) {
                continue;
            }
        }
        if (!registration->block) {
            continue;
        }
        auto& queue = registration->queue;
        if (!queue || NSOperationQueue::currentQueue() == queue) {
            registration->block(notification);
        } else {
            queue->addOperationWithBlock([registration, notification] {
                if (registration->removed.load()) {
                    return;
                }
                registration->block(notification);
            });
        }
    }
}

size_t NSNotificationCenter::observerCount() const {
    std::lock_guard lock(_mutex);
    return static_cast<size_t>(
        std::count_if(_registrations.begin(), _registrations.end(),
                      [](const auto& registration) { return !registration->isExpired(); }));
}
