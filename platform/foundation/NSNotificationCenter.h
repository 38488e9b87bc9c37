#pragma once
// Notifications: a name, an object (the sender, or a value such as a store object's
// identifier) and a user info dictionary, delivered synchronously on the posting thread to every
// matching observer.
//
// Filters: an empty name matches every name; a nil object matches every object. An object filter
// that holds an NSObject matches that very object (identity; the filter does not keep it alive);
// any other value (a string identifier, a number) matches an equal value.
//
// Observers may be added or removed from any thread, also while a notification is being
// delivered: an observer removed during delivery is not called afterwards, one added during
// delivery first hears the next post.
#include "foundation/NSAny.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class NSOperationQueue;

using NSNotificationName = std::string;

struct NSNotification {
    NSNotificationName name;
    NSAny object;
    NSDictionary userInfo;

    // The object narrowed to T (nullptr when it is not a T).
    template <class T> std::shared_ptr<T> objectAs() const { return object.object<T>(); }
};

using NSNotificationBlock = std::function<void(const NSNotification&)>;

class NSNotificationCenter : public NSObject {
public:
    static std::shared_ptr<NSNotificationCenter> defaultCenter();
    NSNotificationCenter();
    ~NSNotificationCenter() override;

    // Block form. Answers the token that removeObserver(token) takes; the centre keeps the
    // registration until it is removed. With a queue, the block is added to that queue as an
    // operation (run inline when the post already runs on that queue); without, it runs on the
    // posting thread.
    std::shared_ptr<NSObject> addObserverForName(const NSNotificationName& name, const NSAny& object,
                                                 const std::shared_ptr<NSOperationQueue>& queue,
                                                 NSNotificationBlock block);

    // Observer form, keyed by an observer object. The centre holds the observer weakly: once the
    // observer is gone its registrations are skipped and dropped (as on the platform), and while
    // a block runs the observer is kept alive.
    void addObserver(const std::shared_ptr<NSObject>& observer, const NSNotificationName& name,
                     const NSAny& object, NSNotificationBlock block);
    // Observer form keyed by a plain identity (for example `this` of an object that removes
    // itself in its destructor). The caller must remove it before the identity goes away.
    void addObserver(const void* observer, const NSNotificationName& name, const NSAny& object,
                     NSNotificationBlock block);
    // The same, with the block run on `queue` (inline when the post runs there already): for an
    // observer that lives on one thread and hears posts from others. A block still waiting on
    // the queue when the observer is removed does not run.
    void addObserver(const void* observer, const NSNotificationName& name, const NSAny& object,
                     const std::shared_ptr<NSOperationQueue>& queue, NSNotificationBlock block);

    // Removes every registration of the observer (or of the token). Usable in destructors.
    void removeObserver(const void* observer);
    void removeObserver(const std::shared_ptr<NSObject>& observer) { removeObserver(observer.get()); }
    // Removes the registrations of the observer that match name and object (empty name and nil
    // object act as wildcards, as when posting).
    void removeObserver(const void* observer, const NSNotificationName& name, const NSAny& object);
    void removeObserver(const std::shared_ptr<NSObject>& observer, const NSNotificationName& name,
                        const NSAny& object) {
        removeObserver(observer.get(), name, object);
    }

    void postNotification(const NSNotification& notification);
    void postNotificationName(const NSNotificationName& name, const NSAny& object = {},
                              NSDictionary userInfo = {});

    // Registrations currently held (tests and diagnostics).
    size_t observerCount() const;

private:
    struct Registration;
    // Registrations of one name (the empty name: those that hear every name), by the order they
    // were added, which is the order a post calls them in.
    using Registrations = std::map<uint64_t, std::shared_ptr<Registration>>;

    void addRegistration(std::shared_ptr<Registration> registration);
    void insertLocked(std::shared_ptr<Registration> registration);
    // Takes the registration out of both indexes; the caller releases it outside the lock.
    void eraseLocked(const std::shared_ptr<Registration>& registration);
    // The registrations a post of the name and object reaches, in the order they were added
    // (those whose observer is gone are dropped on the way).
    void collectMatching(const NSNotificationName& name, const NSAny& object,
                         std::vector<std::shared_ptr<Registration>>& matching);
    void deliver(const NSNotification& notification,
                 const std::vector<std::shared_ptr<Registration>>& matching);
    // Drops the registrations whose observer is gone, into `released`.
    void sweepExpiredLocked(std::vector<std::shared_ptr<Registration>>& released);

    mutable std::mutex _mutex;
    // A post visits only the registrations of its own name and those of the empty name, so its
    // cost does not grow with the observers of other names. Those of a name that filter on one
    // object are kept apart by that object: a post from one of many senders (one text storage
    // among thousands) visits only the observers of that sender.
    std::unordered_map<NSNotificationName, Registrations> _byName;
    std::unordered_map<NSNotificationName, std::unordered_map<const void*, Registrations>> _byNameAndObject;
    std::unordered_map<const void*, std::vector<std::shared_ptr<Registration>>> _byObserver;
    uint64_t _nextOrder = 0;
    size_t _count = 0;
    // Registrations added since the last sweep for observers that are gone: a sweep when these
    // reach the count held keeps the sweeps' cost a constant share of the additions.
    size_t _addedSinceSweep = 0;
};
