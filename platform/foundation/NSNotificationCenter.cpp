/*
 * Registers blocks for notifications and calls them when a matching one is posted. A registration
 * is listed under its observer and also under either its name or its name and object address, with
 * one mutex guarding these indexes. Posting gathers the matching registrations under the lock, in
 * the order they were added, and calls the blocks after releasing it, so a block may add or remove
 * observers. Removal sets a flag that is read again just before a block runs, which also stops
 * calls already gathered or queued.
 */
#include "foundation/NSNotificationCenter.h"

#include "foundation/NSOperationQueue.h"
#include <algorithm>
#include <array>
#include <atomic>

namespace {

// The token of a block registration: its address is the observer key.
class NSNotificationObserverToken final : public NSObject {};

// The cast to void gives the start of the complete object, so the same object yields the same
// address whichever base it was passed through.
const void* addressOf(const std::shared_ptr<NSObject>& object) {
    return object ? dynamic_cast<const void*>(object.get()) : nullptr;
}

// What an object filter holds: nothing, an object (by identity, weakly) or a value.
struct ObjectFilter {
    enum class Kind { Any, Object, Value } kind = Kind::Any;
    std::weak_ptr<NSObject> object;
    // The object's address (of the whole object, whatever base it was passed as), to find the
    // registration by; a later object at the same address still fails `matches`.
    const void* address = nullptr;
    NSAny value;

    // Nil becomes the filter that lets everything pass. An object is held weakly, so a
    // registration does not keep the object it filters on alive, while another kind of value is
    // copied in.
    static ObjectFilter from(const NSAny& any) {
        ObjectFilter filter;
        if (any.isNil()) {
            return filter;
        }
        if (auto object = any.get<std::shared_ptr<NSObject>>()) {
            filter.kind = Kind::Object;
            filter.object = *object;
            filter.address = addressOf(*object);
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
            // A posted object never passes a value filter; anything else is compared by value.
            return !posted.is<std::shared_ptr<NSObject>>() && posted == value;
        }
        return false;
    }

    // Whether this filter is the one a removal names (nil names every filter).
    bool isNamedBy(const ObjectFilter& other) const {
        // The match is one-sided. A removal that names no object also takes registrations made for
        // object X, but a removal that names X leaves those made for any object in place.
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

// One registration, shared by the indexes and by deliveries under way. Its name, filter,
// observerKey and order must stay as they are once it is inserted, because eraseLocked uses them
// to find it again.
struct NSNotificationCenter::Registration {
    NSNotificationName name;
    ObjectFilter filter;
    // Used as a lookup key for removal and not dereferenced.
    const void* observerKey = nullptr;
    bool observerIsWeak = false;
    std::weak_ptr<NSObject> observer;
    std::shared_ptr<NSObject> token; // keeps the key's address unique while registered
    std::shared_ptr<NSOperationQueue> queue;
    NSNotificationBlock block;
    uint64_t order = 0; // when it was added, among all registrations of the centre
    // Written under the centre's lock but read in deliver without it, hence atomic.
    std::atomic<bool> removed{false};

    // Applies to weakly held observers. Registrations by token or raw address do not expire and
    // stay until they are removed.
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

namespace {
// Insertion and removal both ask this, so they pick the same index. A filter on an object without
// an address, or one registered for every name, is kept in _byName and checked by `matches` alone.
bool isKeptByObject(const NSNotificationName& name, const ObjectFilter& filter) {
    return !name.empty() && filter.kind == ObjectFilter::Kind::Object && filter.address;
}
} // namespace

// The caller holds _mutex. The order number is unique and rising, so it serves both as the key
// within an index and as the position in delivery.
void NSNotificationCenter::insertLocked(std::shared_ptr<Registration> registration) {
    registration->order = _nextOrder++;
    _byObserver[registration->observerKey].push_back(registration);
    if (isKeptByObject(registration->name, registration->filter))
        _byNameAndObject[registration->name][registration->filter.address].emplace(registration->order,
                                                                                   std::move(registration));
    else
        _byName[registration->name].emplace(registration->order, std::move(registration));
    ++_count;
    ++_addedSinceSweep;
}

// The caller holds _mutex and must pass a reference to its own copy of the pointer, not to an
// element of the indexes, as that element is destroyed here. The flag is set first, so a delivery
// under way skips the registration from now on.
void NSNotificationCenter::eraseLocked(const std::shared_ptr<Registration>& registration) {
    registration->removed.store(true);
    if (isKeptByObject(registration->name, registration->filter)) {
        if (auto named = _byNameAndObject.find(registration->name); named != _byNameAndObject.end()) {
            if (auto objects = named->second.find(registration->filter.address);
                objects != named->second.end()) {
                // The count drops only if something was really erased, so a repeated call for one
                // registration does not lower it twice.
                if (objects->second.erase(registration->order) > 0)
                    --_count;
                if (objects->second.empty())
                    named->second.erase(objects);
            }
            if (named->second.empty())
                _byNameAndObject.erase(named);
        }
    } else if (auto named = _byName.find(registration->name); named != _byName.end()) {
        if (named->second.erase(registration->order) > 0)
            --_count;
        if (named->second.empty())
            _byName.erase(named);
    }
    // removeObserver for a whole observer takes this list out beforehand, so not finding it is
    // normal.
    if (auto observed = _byObserver.find(registration->observerKey); observed != _byObserver.end()) {
        std::erase(observed->second, registration);
        if (observed->second.empty())
            _byObserver.erase(observed);
    }
}

// The caller holds _mutex and keeps `released` until the lock is gone, since destroying a block
// can destroy captured objects whose destructors call the centre.
void NSNotificationCenter::sweepExpiredLocked(std::vector<std::shared_ptr<Registration>>& released) {
    _addedSinceSweep = 0;
    const size_t first = released.size();
    for (const auto& [name, registrations] : _byName)
        for (const auto& [order, registration] : registrations)
            if (registration->isExpired())
                released.push_back(registration);
    for (const auto& [name, objects] : _byNameAndObject)
        for (const auto& [address, registrations] : objects)
            for (const auto& [order, registration] : registrations)
                if (registration->isExpired())
                    released.push_back(registration);
    // Erasing waits until both walks are over, because it would invalidate their iterators.
    // Starting at `first` leaves alone whatever the caller had already put in the vector.
    for (size_t i = first; i < released.size(); ++i)
        eraseLocked(released[i]);
}

std::shared_ptr<NSObject>
NSNotificationCenter::addObserverForName(const NSNotificationName& name, const NSAny& object,
                                         const std::shared_ptr<NSOperationQueue>& queue,
                                         NSNotificationBlock block) {
    auto token = std::make_shared<NSNotificationObserverToken>();
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->filter = ObjectFilter::from(object);
    // The registration holds the token as well, so dropping the returned pointer does not end the
    // observation. The caller needs the token's address for removeObserver.
    registration->observerKey = token.get();
    registration->token = token;
    registration->queue = queue;
    registration->block = std::move(block);
    addRegistration(std::move(registration));
    return token;
}

// The observer is held weakly, and its registration lapses by itself when the observer goes. No
// queue is set, so the block runs on the posting thread.
void NSNotificationCenter::addObserver(const std::shared_ptr<NSObject>& observer,
                                       const NSNotificationName& name, const NSAny& object,
                                       NSNotificationBlock block) {
    if (!observer) {
        return;
    }
    auto registration = std::make_shared<Registration>();
    registration->name = name;
    registration->filter = ObjectFilter::from(object);
    // The key is the address of the NSObject base, and removeObserver has to be given that same
    // address.
    registration->observerKey = observer.get();
    registration->observerIsWeak = true;
    registration->observer = observer;
    registration->block = std::move(block);
    addRegistration(std::move(registration));
}

void NSNotificationCenter::addObserver(const void* observer, const NSNotificationName& name,
                                       const NSAny& object, NSNotificationBlock block) {
    addObserver(observer, name, object, nullptr, std::move(block));
}

// Nothing here tracks the observer's lifetime: it must call removeObserver before it goes, or its
// block will still be called afterwards.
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
    addRegistration(std::move(registration));
}

// A sweep walks the whole centre, so it waits until the additions since the last one exceed both
// 64 and the current count. With 40 registrations left, the 65th addition triggers it. The walk
// then visits fewer entries than were added, which keeps the average cost of an addition low.
void NSNotificationCenter::addRegistration(std::shared_ptr<Registration> registration) {
    std::vector<std::shared_ptr<Registration>> released; // released outside the lock
    std::lock_guard lock(_mutex);
    insertLocked(std::move(registration));
    // Observers that are gone leave registrations under names that may never be posted again.
    if (_addedSinceSweep > std::max<size_t>(_count, 64))
        sweepExpiredLocked(released);
}

void NSNotificationCenter::removeObserver(const void* observer) {
    if (!observer) {
        return;
    }
    std::vector<std::shared_ptr<Registration>> removed; // released outside the lock
    std::lock_guard lock(_mutex);
    auto observed = _byObserver.find(observer);
    if (observed == _byObserver.end())
        return;
    // The list is moved out before the loop because eraseLocked would otherwise shorten the vector
    // being walked.
    removed = std::move(observed->second);
    _byObserver.erase(observed);
    for (const auto& registration : removed)
        eraseLocked(registration);
}

void NSNotificationCenter::removeObserver(const void* observer, const NSNotificationName& name,
                                          const NSAny& object) {
    if (!observer) {
        return;
    }
    // An empty name stands for every name here and a nil object for every filter, so passing both
    // removes all of this observer's registrations.
    ObjectFilter named = ObjectFilter::from(object);
    std::vector<std::shared_ptr<Registration>> removed; // released outside the lock
    std::lock_guard lock(_mutex);
    auto observed = _byObserver.find(observer);
    if (observed == _byObserver.end())
        return;
    // Matches are copied out first: eraseLocked edits this same list and drops it once it is
    // empty.
    for (const auto& registration : observed->second)
        if ((name.empty() || registration->name == name) && registration->filter.isNamedBy(named))
            removed.push_back(registration);
    for (const auto& registration : removed)
        eraseLocked(registration);
}

void NSNotificationCenter::postNotificationName(const NSNotificationName& name, const NSAny& object,
                                                NSDictionary userInfo) {
    // Views post their frame changes by the hundred while a note scrolls, mostly unheard: the
    // notification is made only when someone will hear it.
    std::vector<std::shared_ptr<Registration>> matching;
    collectMatching(name, object, matching);
    if (!matching.empty())
        deliver(NSNotification{name, object, std::move(userInfo)}, matching);
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
    std::vector<std::shared_ptr<Registration>> matching;
    collectMatching(notification.name, notification.object, matching);
    deliver(notification, matching);
}

// Fills `matching` in the order of registration and erases the expired registrations it meets,
// whether or not their filter would have matched.
void NSNotificationCenter::collectMatching(const NSNotificationName& name, const NSAny& object,
                                           std::vector<std::shared_ptr<Registration>>& matching) {
    std::vector<std::shared_ptr<Registration>> expired; // released outside the lock
    std::lock_guard lock(_mutex);
    auto registrationsOf = [&](const NSNotificationName& name) -> const Registrations* {
        auto found = _byName.find(name);
        return found == _byName.end() ? nullptr : &found->second;
    };
    // Those of the posted name, those of the name that filter on the posted object and those of
    // every name, merged back into the order they were added in.
    static const Registrations none;
    // Registrations for every name are stored under the empty name. Without this check a post with
    // an empty name would find them twice, here and in everyName, and call their blocks twice.
    const Registrations* named = name.empty() ? nullptr : registrationsOf(name);
    const Registrations* everyName = registrationsOf({});
    const Registrations* ofObject = nullptr;
    // The lookup goes by address, which a new object may have taken over from a dead one, so the
    // entries found still have to pass `matches` below.
    if (!name.empty())
        if (auto posted = object.get<std::shared_ptr<NSObject>>(); posted && *posted)
            if (auto objects = _byNameAndObject.find(name); objects != _byNameAndObject.end())
                if (auto found = objects->second.find(addressOf(*posted)); found != objects->second.end())
                    ofObject = &found->second;
    struct Run {
        Registrations::const_iterator at, end;
    };
    std::array<Run, 3> runs{};
    size_t runCount = 0;
    for (const Registrations* registrations : {named, ofObject, everyName})
        if (registrations && !registrations->empty())
            runs[runCount++] = Run{registrations->begin(), registrations->end()};
    // Merges up to three runs, each sorted by order number, by taking the smallest front each
    // time. With 1 and 4 under the name, 2 under the object and 3 under every name, the result is
    // 1, 2, 3, 4.
    for (;;) {
        Run* next = nullptr;
        for (size_t i = 0; i < runCount; ++i)
            if (runs[i].at != runs[i].end && (!next || runs[i].at->first < next->at->first))
                next = &runs[i];
        if (!next)
            break;
        const auto& registration = (next->at++)->second;
        if (registration->isExpired())
            expired.push_back(registration);
        else if (registration->filter.matches(object))
            matching.push_back(registration);
    }
    // Done after the merge, as erasing earlier could invalidate the iterators in `runs`.
    for (const auto& registration : expired)
        eraseLocked(registration);
}

// Must be called without _mutex held, because the blocks run from here and may call back into the
// centre.
void NSNotificationCenter::deliver(const NSNotification& notification,
                                   const std::vector<std::shared_ptr<Registration>>& matching) {
    for (const auto& registration : matching) {
        // An earlier block of this same post may have removed this observer after the matches were
        // gathered.
        if (registration->removed.load()) {
            continue;
        }
        // Keeps a weakly held observer alive until its block has returned.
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
        // Without a queue, or when already running on the wanted one, the block is called at once
        // and the post waits for it. Otherwise it is queued and may run after the post has
        // returned.
        if (!queue || NSOperationQueue::currentQueue() == queue) {
            registration->block(notification);
        } else {
            // The operation keeps its own copy of the notification and shares the registration, so
            // both outlast the post. The flag is read again since the observer may be removed
            // while the operation waits.
            queue->addOperationWithBlock([registration, notification] {
                if (registration->removed.load()) {
                    return;
                }
                registration->block(notification);
            });
        }
    }
}

// Walks the two name indexes, which share no registration, so none is counted twice. The result
// can be lower than _count, which still includes expired registrations until they are erased.
size_t NSNotificationCenter::observerCount() const {
    std::lock_guard lock(_mutex);
    size_t count = 0;
    for (const auto& [name, registrations] : _byName)
        for (const auto& [order, registration] : registrations)
            count += registration->isExpired() ? 0 : 1;
    for (const auto& [name, objects] : _byNameAndObject)
        for (const auto& [address, registrations] : objects)
            for (const auto& [order, registration] : registrations)
                count += registration->isExpired() ? 0 : 1;
    return count;
}
