#pragma once
// A fetch: an entity (with its subentities unless told otherwise), a predicate, sort
// descriptors, an offset and a limit.
//
// A context's fetch sees its own unsaved changes (includesPendingChanges, the default): inserted
// objects that match are found, deleted ones are not, and changed objects are tested with their
// changed values. Without sort descriptors the order is the store's (oldest first), then the
// context's inserted objects in the order they were inserted.
#include "coredata/Forward.h"
#include "coredata/NSPredicate.h"
#include "coredata/NSSortDescriptor.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NSFetchRequest : public NSObject {
public:
    NSFetchRequest() = default;
    explicit NSFetchRequest(std::string entityName) : _entityName(std::move(entityName)) {}
    static std::shared_ptr<NSFetchRequest> fetchRequestWithEntityName(std::string entityName) {
        return std::make_shared<NSFetchRequest>(std::move(entityName));
    }

    const std::string& entityName() const { return _entityName; }
    void setEntityName(std::string name) { _entityName = std::move(name); }

    std::shared_ptr<NSPredicate> predicate() const { return _predicate; }
    void setPredicate(std::shared_ptr<NSPredicate> predicate) { _predicate = std::move(predicate); }

    const std::vector<NSSortDescriptor>& sortDescriptors() const { return _sortDescriptors; }
    void setSortDescriptors(std::vector<NSSortDescriptor> descriptors) {
        _sortDescriptors = std::move(descriptors);
    }

    // 0: no limit.
    NSUInteger fetchLimit() const { return _fetchLimit; }
    void setFetchLimit(NSUInteger limit) { _fetchLimit = limit; }
    NSUInteger fetchOffset() const { return _fetchOffset; }
    void setFetchOffset(NSUInteger offset) { _fetchOffset = offset; }

    bool includesSubentities() const { return _includesSubentities; }
    void setIncludesSubentities(bool includes) { _includesSubentities = includes; }
    bool includesPendingChanges() const { return _includesPendingChanges; }
    void setIncludesPendingChanges(bool includes) { _includesPendingChanges = includes; }

    // The attributes to load with each fetched object, by name, besides the sort descriptors'
    // keys; empty: every attribute (large values marked storedLazily aside). An object fetched with some of
    // its attributes reads the others from the store on first use, as a fault would: at that moment the whole
    // object is brought up to the store's current state. Relationships are not affected (to-ones always come
    // with the object, to-manys on first use). Names the entity lacks are ignored. An object the context
    // holds with its values already is returned as it is.
    const std::vector<std::string>& propertiesToFetch() const { return _propertiesToFetch; }
    void setPropertiesToFetch(std::vector<std::string> names) { _propertiesToFetch = std::move(names); }

    // Accepted for source compatibility; objects are always loaded with their attributes
    // (large values marked storedLazily aside) and related objects on first use.
    const std::vector<std::string>& relationshipKeyPathsForPrefetching() const { return _prefetch; }
    void setRelationshipKeyPathsForPrefetching(std::vector<std::string> keyPaths) {
        _prefetch = std::move(keyPaths);
    }

    // Stores to search; empty: every store of the coordinator.
    const std::vector<std::shared_ptr<NSPersistentStore>>& affectedStores() const { return _affectedStores; }
    void setAffectedStores(std::vector<std::shared_ptr<NSPersistentStore>> stores) {
        _affectedStores = std::move(stores);
    }

    // Asked between the store's steps (also inside its SQL, every few thousand steps): once it
    // answers true the fetch stops and fails with NSUserCancelledError. Called on the fetching
    // thread; it must be cheap and thread-safe (an atomic flag set from elsewhere).
    const std::function<bool()>& cancellationCheck() const { return _cancellationCheck; }
    void setCancellationCheck(std::function<bool()> check) { _cancellationCheck = std::move(check); }

    std::string description() const override;

private:
    std::string _entityName;
    std::shared_ptr<NSPredicate> _predicate;
    std::vector<NSSortDescriptor> _sortDescriptors;
    NSUInteger _fetchLimit = 0;
    NSUInteger _fetchOffset = 0;
    bool _includesSubentities = true;
    bool _includesPendingChanges = true;
    std::vector<std::string> _prefetch;
    std::vector<std::string> _propertiesToFetch;
    std::vector<std::shared_ptr<NSPersistentStore>> _affectedStores;
    std::function<bool()> _cancellationCheck;
};
