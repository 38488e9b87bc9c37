#pragma once
// Internal state of managed objects and contexts, shared by NSManagedObject.cpp and
// NSManagedObjectContext.cpp. Everything here is touched only on the owning context's queue.
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/detail/StoreBackend.h"
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class DispatchQueue;

namespace coredata_detail {

using IDPtr = std::shared_ptr<NSManagedObjectID>;
using ObjectPtr = std::shared_ptr<NSManagedObject>;
using IDList = std::vector<IDPtr>;

// A to-many value: the IDs in order, with a set for quick membership tests (lists of a folder's
// notes run into the tens of thousands).
class IDListValue {
public:
    IDListValue() = default;
    IDListValue(IDList list) : _list(std::move(list)) {
        _members.reserve(_list.size());
        for (auto& objectID : _list) {
            _members.insert(objectID);
        }
    }
    operator const IDList&() const { return _list; }
    const IDList& list() const { return _list; }
    IDList::const_iterator begin() const { return _list.begin(); }
    IDList::const_iterator end() const { return _list.end(); }
    size_t size() const { return _list.size(); }
    bool empty() const { return _list.empty(); }
    bool contains(const IDPtr& objectID) const { return _members.contains(objectID); }
    void push_back(const IDPtr& objectID) {
        if (_members.insert(objectID).second) {
            _list.push_back(objectID);
        }
    }
    bool remove(const IDPtr& objectID) { // whether it was listed
        if (!_members.erase(objectID)) {
            return false;
        }
        for (auto it = _list.begin(); it != _list.end(); ++it) {
            if (NSManagedObjectIDsEqual(*it, objectID)) {
                _list.erase(it);
                break;
            }
        }
        return true;
    }

private:
    IDList _list;
    std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> _members;
};

// Additions and removals made to a to-many list that was never loaded: the list is stored from
// the other side (each member's to-one), so a change made through a member need not read the
// whole list. Folded into the list when it is loaded; dropped after a save (the store then holds
// the change) or a rollback.
struct ToManyDelta {
    IDListValue added;
    std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> removed;
};

// The storedLazily attributes of an object whose committed value was read: a few at most, so a
// list (taken over from the row that read them, with no copy of their names).
struct LazyLoaded {
    std::vector<const NSAttributeDescription*> attributes;
    bool contains(const NSAttributeDescription& attribute) const {
        return std::any_of(attributes.begin(), attributes.end(), [&](const NSAttributeDescription* read) {
            return read->index == attribute.index;
        });
    }
    void insert(const NSAttributeDescription& attribute) {
        if (!contains(attribute)) {
            attributes.push_back(&attribute);
        }
    }
    void erase(const NSAttributeDescription& attribute) {
        std::erase_if(attributes,
                      [&](const NSAttributeDescription* read) { return read->index == attribute.index; });
    }
    void clear() { attributes.clear(); }
};

struct ObjectData {
    std::weak_ptr<NSManagedObjectContext> context;
    std::shared_ptr<NSEntityDescription> entity;
    IDPtr objectID;
    std::weak_ptr<NSPersistentStore> assignedStore;
    bool inserted = false;
    bool deleted = false;
    bool loaded = false;   // committed values are present (always for inserted objects)
    bool missing = false;  // the store had no such object when it was loaded
    bool detached = false; // the object left its context
    int64_t version = 0;
    uint64_t sequence = 0; // insertion order

    AttributeValues committedAttributes;
    // Set when a fetch loaded only some attributes: which ones, by NSAttributeDescription::index
    // (shared by the objects of that fetch). The others are read, with the whole row, on first use.
    std::shared_ptr<const std::vector<bool>> fetchedOnly;
    LazyLoaded lazyLoaded;
    std::map<std::string, IDPtr> committedToOne;
    std::map<std::string, IDListValue> committedToMany; // loaded lists only

    std::map<std::string, NSAny> changedAttributes;
    std::map<std::string, IDPtr> changedToOne;
    std::map<std::string, IDListValue> changedToMany;
    std::map<std::string, ToManyDelta> toManyDeltas; // keys in neither committedToMany nor changedToMany
    // To-many lists the store could not read when last asked for: a change to such a list, or a
    // deletion whose rules walked it, rests on a list taken as empty, and a save refuses it. A
    // later read that succeeds clears the mark unless such a change is pending.
    std::set<std::string> unreadableToMany;

    bool hasValueChanges() const {
        return !changedAttributes.empty() || !changedToOne.empty() || !changedToMany.empty() ||
               !toManyDeltas.empty();
    }
};

// Objects in first-added order, each once.
struct ObjectSet {
    std::vector<ObjectPtr> list;
    std::unordered_set<const NSManagedObject*> members;

    bool contains(const NSManagedObject* object) const { return members.contains(object); }
    void add(const ObjectPtr& object) {
        if (object && members.insert(object.get()).second) {
            list.push_back(object);
        }
    }
    void remove(const NSManagedObject* object) {
        if (members.erase(object)) {
            std::erase_if(list, [object](const ObjectPtr& o) { return o.get() == object; });
        }
    }
    void clear() {
        list.clear();
        members.clear();
    }
    bool empty() const { return list.empty(); }
};

struct ContextData {
    NSManagedObjectContextConcurrencyType type;
    std::string name;
    std::weak_ptr<NSManagedObjectContext> self;
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator;
    NSMergePolicyType mergePolicy = NSMergePolicyType::Error;
    bool automaticallyMerges = false;
    bool observingSaves = false;
    NSManagedObjectContext::SaveTestHook saveTestHook;

    // The queue of a private-queue context: blocks in order; performBlock's blocks run on a
    // worker of `queue`, performBlockAndWait's on the calling thread when their turn comes.
    struct QueuedBlock {
        std::function<void()> block; // empty: the turn of a waiting caller
        uint64_t ticket = 0;
    };
    std::shared_ptr<DispatchQueue> queue;
    std::mutex ownerMutex;
    std::condition_variable ownerReleased;
    std::thread::id owner;
    int ownerDepth = 0;
    // A list, which allocates nothing until a block is queued: a deque allocates its map and a
    // first chunk of half a kilobyte with every context, and most contexts run a block or two.
    std::list<QueuedBlock> blocks;
    uint64_t nextTicket = 0;
    bool workerScheduled = false;

    // Objects.
    std::unordered_map<IDPtr, std::weak_ptr<NSManagedObject>, NSManagedObjectIDHash, NSManagedObjectIDEqual>
        registry;
    std::unordered_map<IDPtr, IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual>
        aliases;                                                   // temporary -> permanent
    std::unordered_map<const NSManagedObject*, ObjectPtr> changed; // kept alive until saved or rolled back
    uint64_t nextSequence = 0;
    size_t registrationsSinceSweep = 0;
    // The IDs made last for rows read from the stores: objects read together mostly point at the
    // same few objects (a folder's notes at the folder and its account), which share one ID.
    mutable std::array<IDPtr, 8> recentIDs{};
    mutable size_t nextRecentID = 0;

    // Changes not yet announced by the did-change notification.
    ObjectSet pendingInserted, pendingUpdated, pendingDeleted, pendingRefreshed, pendingInvalidated;
    bool postScheduled = false;
};

// The one door into the private parts of objects and contexts.
class ContextAccess {
public:
    static ObjectData& data(const NSManagedObject& object) { return *object._d; }
    static ContextData& data(const NSManagedObjectContext& context) { return *context._d; }
    static void awakeFromInsert(NSManagedObject& object) { object.awakeFromInsert(); }
    static void awakeFromFetch(NSManagedObject& object) { object.awakeFromFetch(); }
    static void willSave(NSManagedObject& object) { object.willSave(); }
    static void didSave(NSManagedObject& object) { object.didSave(); }
    static void prepareForDeletion(NSManagedObject& object) { object.prepareForDeletion(); }
    static void didTurnIntoFault(NSManagedObject& object) { object.didTurnIntoFault(); }
    static void didChangeValueForKey(NSManagedObject& object, const std::string& key) {
        object.didChangeValueForKey(key);
    }
};

// The attribute's value where the object holds it and no read of the store could change it: no
// unsaved change, the object loaded (or new), the attribute among those it loaded and not one
// left for its first use. Null otherwise (currentAttribute decides).
inline const NSAny* heldAttribute(const ObjectData& o, const NSAttributeDescription& attribute) {
    if (!o.changedAttributes.empty() || attribute.storedLazily || !(o.loaded || o.inserted || o.detached)) {
        return nullptr;
    }
    if (o.fetchedOnly && !(attribute.index < o.fetchedOnly->size() && (*o.fetchedOnly)[attribute.index])) {
        return nullptr;
    }
    return &o.committedAttributes.get(attribute);
}

// Object-graph operations, implemented in NSManagedObjectContext.cpp. `context` is the object's
// context (alive).
void ensureLoaded(NSManagedObjectContext& context, NSManagedObject& object);
// ensureLoaded, and the rest of an object a fetch loaded in part.
void ensureAllAttributesLoaded(NSManagedObjectContext& context, NSManagedObject& object);
NSAny currentAttribute(NSManagedObjectContext* context, NSManagedObject& object,
                       const NSAttributeDescription& attribute);
// currentAttribute, where the object holds it (valid until the object next changes or is loaded).
const NSAny& currentAttributeInPlace(NSManagedObjectContext* context, NSManagedObject& object,
                                     const NSAttributeDescription& attribute);
IDPtr currentToOne(NSManagedObjectContext* context, NSManagedObject& object,
                   const NSRelationshipDescription& relationship);
const IDList& currentToMany(NSManagedObjectContext* context, NSManagedObject& object,
                            const NSRelationshipDescription& relationship);
// Loads every list with a recorded delta and folds the delta into it (for callers that read all
// of an object's changed lists).
void foldToManyDeltas(NSManagedObjectContext& context, NSManagedObject& object);
// Renames the IDs the object's deltas hold (temporary IDs that became permanent).
void remapDeltas(ObjectData& o, const std::function<IDPtr(const IDPtr&)>& remap);
ObjectPtr objectForID(NSManagedObjectContext& context, const IDPtr& objectID);
void setAttribute(NSManagedObjectContext& context, NSManagedObject& object,
                  const NSAttributeDescription& attribute, NSAny value);
void setToOne(NSManagedObjectContext& context, NSManagedObject& object,
              const NSRelationshipDescription& relationship, const ObjectPtr& target);
void setToMany(NSManagedObjectContext& context, NSManagedObject& object,
               const NSRelationshipDescription& relationship, const std::vector<ObjectPtr>& targets);
void addToMany(NSManagedObjectContext& context, NSManagedObject& object,
               const NSRelationshipDescription& relationship, const ObjectPtr& target);
void removeFromMany(NSManagedObjectContext& context, NSManagedObject& object,
                    const NSRelationshipDescription& relationship, const ObjectPtr& target);

} // namespace coredata_detail
