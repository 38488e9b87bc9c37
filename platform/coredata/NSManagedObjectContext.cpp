/*
 * Keeps a tracked, in-memory working set of objects over the stores of a coordinator. Objects are
 * registered weakly under their IDs and filled from the store on first use; unsaved values are
 * held apart from the committed ones, and objects with changes are held strongly until saved or
 * undone. Property setters update both ends of a relationship and fill pending sets, which are
 * later posted as one change notification. A fetch joins store candidates with the changed
 * objects, a save writes one transaction per store and then turns the changes into committed
 * values, and a merge takes in another context's save. Backend calls run under the coordinator's
 * store lock, and a private-queue context lets one thread at a time own it.
 */
#include "coredata/NSManagedObjectContext.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/NSPersistentStore.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "coredata/detail/ContextData.h"
#include "foundation/Dispatch.h"
#include "foundation/NSNotificationCenter.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSStringFolding.h"
#include <algorithm>
#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <span>

using namespace coredata_detail;

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

namespace {

// The context is taken as const but its data comes back mutable, so a const context does not stop
// a helper from changing the shared state. The same holds for the object variant below.
ContextData& D(const NSManagedObjectContext& context) {
    return ContextAccess::data(context);
}
ObjectData& O(const NSManagedObject& object) {
    return ContextAccess::data(object);
}

// The text is put in after the caller's entries, so it replaces a description that `extra` might
// already carry.
NSError makeError(int64_t code, const std::string& text, NSDictionary extra = {}) {
    extra[NSLocalizedDescriptionKey] = NSAny(text);
    return NSError(NSCocoaErrorDomain, code, std::move(extra));
}

// For failures on paths that have no error to return, such as a lazy load behind a property read.
// The caller then goes on with nil, an empty list or the values it already had.
void report(const std::string& text) {
    std::fprintf(stderr, "CoreData: %s\n", text.c_str());
}

// Comparing the pointers would not do: makeID can create several ID objects for one row once its
// small cache has moved on, so one row may be named by different instances.
bool sameID(const IDPtr& a, const IDPtr& b) {
    return NSManagedObjectIDsEqual(a, b);
}

// Lists are equal as sequences (ordered) or as sets.
bool sameList(const IDList& a, const IDList& b, bool ordered) {
    if (a.size() != b.size()) {
        return false;
    }
    if (ordered) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameID(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    // The set is checked in one direction only. That is enough because the sizes are already equal
    // and the lists hold no member twice: if each of b's members is in a, both are the same set.
    std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> set(a.begin(), a.end());
    for (auto& objectID : b) {
        if (!set.contains(objectID)) {
            return false;
        }
    }
    return true;
}

// Null without a coordinator. Callers take a null model to mean that no entity can be resolved,
// and give up before touching a store.
std::shared_ptr<NSManagedObjectModel> modelOf(const ContextData& d) {
    return d.coordinator ? d.coordinator->managedObjectModel() : nullptr;
}

// Coerces numbers to the attribute's type, so that stored and in-memory values compare alike.
NSAny coerce(const NSAttributeDescription& attribute, NSAny value) {
    if (value.isNil()) {
        return value;
    }
    // A value that is no number, or already has the wanted type, passes through untouched: 2.0 for
    // an integer attribute becomes the integer 2 and 1 for a Boolean becomes true, but a string
    // for an integer attribute stays a string. Such a value is accepted in memory and refused by
    // valueFitsType when the object is saved.
    switch (attribute.type) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
        if (value.is<bool>() || value.is<double>()) {
            return NSAny(value.integerValue());
        }
        break;
    case NSAttributeType::Double:
    case NSAttributeType::Float:
        if (value.is<bool>() || value.is<int64_t>()) {
            return NSAny(value.doubleValue());
        }
        break;
    case NSAttributeType::Boolean:
        if (value.is<int64_t>() || value.is<double>()) {
            return NSAny(value.boolValue());
        }
        break;
    default:
        break;
    }
    return value;
}

// Nil fits every type here; whether an attribute may be nil is a separate test in validateObjects,
// with its own error code.
bool valueFitsType(const NSAttributeDescription& attribute, const NSAny& value) {
    if (value.isNil()) {
        return true;
    }
    switch (attribute.type) {
    case NSAttributeType::Integer16:
    case NSAttributeType::Integer32:
    case NSAttributeType::Integer64:
        return value.is<int64_t>();
    case NSAttributeType::Double:
    case NSAttributeType::Float:
        return value.is<double>() || value.is<int64_t>();
    case NSAttributeType::Boolean:
        return value.is<bool>();
    case NSAttributeType::String:
    case NSAttributeType::UUID:
        return value.is<std::string>();
    case NSAttributeType::Date:
        return value.is<NSDate>();
    case NSAttributeType::Binary:
        return value.is<NSData>();
    }
    // Reached for an attribute type that none of the cases names, so a non-nil value of such a
    // type is refused at save.
    return false;
}

// The stored rows of the objects a save updated, as its commit left them, handed with the
// did-save notification to the contexts that merge it: they take the values from here instead of
// reading them back, so a merge neither reads the store nor waits for a writer that holds it.
// Read-only once posted; shared by the merging queues.
class SavedRows : public NSObject {
public:
    // Store identifier -> primary key -> row.
    std::map<std::string, std::map<int64_t, StoredRow>> rows;

    // The pointer leads into this object's maps and lives as long as the SavedRows that owns them.
    // Null covers both an unknown store and an object whose row was not handed over; the merge
    // then reads that object from the store instead.
    const StoredRow* rowFor(const NSManagedObjectID& objectID) const {
        auto store = rows.find(objectID.storeIdentifier());
        if (store == rows.end()) {
            return nullptr;
        }
        auto row = store->second.find(objectID.primaryKey());
        return row == store->second.end() ? nullptr : &row->second;
    }
};

// Not one of the platform's keys: only this file puts it in a did-save notification and reads it.
const std::string& kSavedRowsKey = *new std::string("coredata_savedRows");

} // namespace

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectsInUserInfo(const NSDictionary& userInfo,
                                                                         const std::string& key) {
    // An absent key, a value that is no array and an array without managed objects all give an
    // empty result. Elements of another kind are skipped one by one, so the result can be shorter
    // than the array.
    std::vector<std::shared_ptr<NSManagedObject>> result;
    if (auto* array = NSDictionaryValue(userInfo, key).array()) {
        for (auto& element : *array) {
            if (auto object = element.object<NSManagedObject>()) {
                result.push_back(std::move(object));
            }
        }
    }
    return result;
}

std::vector<std::shared_ptr<NSManagedObjectID>> NSManagedObjectIDsInUserInfo(const NSDictionary& userInfo,
                                                                             const std::string& key) {
    // Works like the object variant above. An empty result is what makes the merge fall back to
    // the IDs of the objects listed in the same notification.
    std::vector<std::shared_ptr<NSManagedObjectID>> result;
    if (auto* array = NSDictionaryValue(userInfo, key).array()) {
        for (auto& element : *array) {
            if (auto objectID = element.object<NSManagedObjectID>()) {
                result.push_back(std::move(objectID));
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The engine: registration, loading, change tracking, relationships
// ---------------------------------------------------------------------------------------------

namespace coredata_detail {
namespace {

// Only main-queue contexts need a scheduled post. A private-queue context announces its changes
// when its outermost block ends, in OwnershipGuard.
void schedulePost(NSManagedObjectContext& context) {
    auto& d = D(context);
    if (d.type != NSManagedObjectContextConcurrencyType::MainQueue || d.postScheduled) {
        return;
    }
    // The flag gathers a burst of edits into one post: the first edit dispatches it, later ones
    // return above, and processPendingChanges clears the flag. The dispatched block holds the
    // context weakly, so a context that is gone by then posts nothing.
    d.postScheduled = true;
    std::weak_ptr<NSManagedObjectContext> weak = d.self;
    dispatch_async_main([weak] {
        if (auto context = weak.lock()) {
            context->processPendingChanges();
        }
    });
}

// Can be null, in which case markChanged records nothing, since the changed map must hold the
// object strongly.
ObjectPtr strongObject(const NSManagedObject& object) {
    return std::const_pointer_cast<NSManagedObject>(object.self<NSManagedObject>());
}

// The object joins the changed objects (kept alive) and the pending updates.
void markChanged(NSManagedObjectContext& context, NSManagedObject& object) {
    auto& d = D(context);
    auto& o = O(object);
    auto strong = strongObject(object);
    if (!strong) {
        return;
    }
    d.changed.emplace(&object, strong);
    // An object is announced under one heading. One that is inserted and then edited before the
    // next post stays in the inserted set alone, and edits to an object being deleted are not
    // listed as updates.
    if (!o.deleted && !d.pendingInserted.contains(&object) && !d.pendingDeleted.contains(&object)) {
        d.pendingUpdated.add(strong);
    }
    schedulePost(context);
}

// After a change that may have undone the object's changes.
void dropIfUnchanged(NSManagedObjectContext& context, NSManagedObject& object) {
    // Has to run after markChanged, which adds the object without asking whether a change is left.
    // Setting a value from A to B and back to A thus takes the object out of the changed map
    // again, while its entry in the pending updates stays and observers still hear of it.
    auto& o = O(object);
    if (!o.inserted && !o.deleted && !o.hasValueChanges()) {
        D(context).changed.erase(&object);
    }
}

void sweepRegistry(ContextData& d) {
    // Counts registrations so that the cost of a full sweep is spread: 1023 calls return here and
    // the 1024th walks the registry. Between sweeps the registry may hold expired entries, so its
    // readers must lock the weak pointer and expect null.
    if (++d.registrationsSinceSweep < 1024) {
        return;
    }
    d.registrationsSinceSweep = 0;
    std::erase_if(d.registry, [](const auto& entry) { return entry.second.expired(); });
    // Runs after the registry was cleaned, because an alias is kept exactly as long as the
    // permanent ID it leads to is still registered.
    std::erase_if(d.aliases, [&](const auto& entry) { return !d.registry.contains(entry.second); });
}

void registerObject(NSManagedObjectContext& context, const ObjectPtr& object) {
    auto& d = D(context);
    // The object must have its ID before it is registered. The entry is weak and replaces an
    // earlier one under the same ID, such as that of an object that has since been released.
    d.registry[O(*object).objectID] = object;
    sweepRegistry(d);
}

// After a save or obtainPermanentIDsForObjects an object answers to its permanent ID, but callers
// may still hold the temporary one. The alias recorded at that moment leads them to the same
// object. A temporary ID without an alias, and null, come back unchanged.
IDPtr resolveAlias(const ContextData& d, const IDPtr& objectID) {
    if (objectID && objectID->isTemporaryID()) {
        auto it = d.aliases.find(objectID);
        if (it != d.aliases.end()) {
            return it->second;
        }
    }
    return objectID;
}

// Null means that no live object stands for the ID in this context, either because there was none
// or because it was released. It says nothing about whether the store has such a row.
ObjectPtr registeredObject(const ContextData& d, const IDPtr& objectID) {
    if (!objectID) {
        return nullptr;
    }
    auto it = d.registry.find(resolveAlias(d, objectID));
    return it == d.registry.end() ? nullptr : it->second.lock();
}

// The ID as this context's coordinator knows it (IDs of another coordinator over the same store
// file are mapped by the store's UUID); nullptr when no store of ours has it.
IDPtr normalizeID(const ContextData& d, const IDPtr& objectID) {
    // Temporary IDs pass through as they are, and so does everything when there is no coordinator.
    // A non-null result is therefore no proof of a stored object; callers that need one still test
    // for a temporary ID.
    if (!objectID || objectID->isTemporaryID() || !d.coordinator) {
        return objectID;
    }
    auto store = objectID->persistentStore();
    auto ours = d.coordinator->persistentStoreForIdentifier(objectID->storeIdentifier());
    if (!ours) {
        return nullptr;
    }
    // The ID already names our own store instance, so the same ID object can be used on.
    if (store == ours) {
        return objectID;
    }
    // The ID comes from another coordinator's store instance, so its entity belongs to another
    // model instance. The entity is looked up by name in our model, and the ID is rebuilt from it,
    // our store and the unchanged primary key.
    auto entity =
        modelOf(d) && objectID->entity() ? modelOf(d)->entityNamed(objectID->entity()->name()) : nullptr;
    if (!entity) {
        return nullptr;
    }
    return std::make_shared<NSManagedObjectID>(entity, ours, ours->objectIDIdentity(),
                                               objectID->primaryKey());
}

IDPtr makeID(const ContextData& d, const std::shared_ptr<NSPersistentStore>& store, const StoredRef& ref) {
    // A small ring of the IDs made last. Fetch callbacks ask for the ID of a row and the page loop
    // asks for it again soon after, so a repeated question often finds the ID without a model
    // lookup and a new allocation. Store, key and entity must all match.
    for (auto& recent : d.recentIDs) {
        if (recent && recent->primaryKey() == ref.pk && recent->persistentStore() == store &&
            recent->entity()->name() == ref.entity) {
            return recent;
        }
    }
    auto model = modelOf(d);
    auto entity = model ? model->entityNamed(ref.entity) : nullptr;
    // The stored entity name is not in the model. Callers leave such a reference out: a fetch
    // skips the row, and a to-one pointing at it reads as nil.
    if (!entity) {
        return nullptr;
    }
    auto objectID = std::make_shared<NSManagedObjectID>(entity, store, store->objectIDIdentity(), ref.pk);
    // Overwrites the slots in turn. The counter keeps growing and the remainder picks the slot, so
    // with the ring full the oldest entry is the one replaced.
    d.recentIDs[d.nextRecentID++ % d.recentIDs.size()] = objectID;
    return objectID;
}

// `fetchedOnly`: the row holds only these attributes (a partial row); nullptr: all of them.
void applyRow(NSManagedObjectContext& context, NSManagedObject& object,
              const std::shared_ptr<NSPersistentStore>& store, StoredRow row,
              std::shared_ptr<const std::vector<bool>> fetchedOnly = nullptr) {
    auto& d = D(context);
    auto& o = O(object);
    // Replaces the committed side only. Unsaved changes stay in their own maps and keep hiding the
    // committed values, so callers that must drop or compare changes do it themselves.
    o.committedAttributes = std::move(row.attributes);
    o.fetchedOnly = std::move(fetchedOnly);
    o.lazyLoaded.attributes = std::move(row.lazyRead);
    o.committedToOne.clear();
    for (auto& [relationship, ref] : row.toOne) {
        o.committedToOne[relationship->name] = ref ? makeID(d, store, *ref) : nullptr;
    }
    // The stored to-many lists may have changed along with the row, so they are forgotten and read
    // again when next used. A caller that knows its lists still hold has to move them out before
    // this call and put them back afterwards.
    o.committedToMany.clear();
    o.version = row.version;
    // Both flags are set together: an object earlier found to have no row becomes usable again
    // once a row is applied to it.
    o.loaded = true;
    o.missing = false;
}

} // namespace

// The one place where stored objects enter the registry, which keeps a single live object per ID.
// A new object is a fault: nothing is read here, and that its row may not exist shows only when
// ensureLoaded runs.
ObjectPtr objectForID(NSManagedObjectContext& context, const IDPtr& objectID) {
    auto& d = D(context);
    if (!objectID) {
        return nullptr;
    }
    if (auto object = registeredObject(d, objectID)) {
        return object;
    }
    // A temporary ID without a registered object stands for nothing the store could supply, so no
    // fault is made for it.
    if (objectID->isTemporaryID() || !objectID->entity()) {
        return nullptr;
    }
    auto object = objectID->entity()->makeObject();
    auto& o = O(*object);
    o.context = d.self;
    o.entity = objectID->entity();
    o.objectID = objectID;
    registerObject(context, object);
    return object;
}

namespace {

// The object's whole stored row as it is now; nullopt when the store has no such object (of its
// entity) or cannot be read.
std::optional<StoredRow> storedRowOf(NSManagedObjectContext& context, const ObjectData& o) {
    auto& d = D(context);
    auto store = o.objectID ? o.objectID->persistentStore() : nullptr;
    auto model = modelOf(d);
    if (!store || !model) {
        return std::nullopt;
    }
    // The coordinator is known to exist at this point, since the model tested above was obtained
    // through it.
    std::lock_guard lock(d.coordinator->storeLock());
    auto loaded = store->backend().loadRow(o.objectID->primaryKey(), *model, {o.entity->name()});
    if (!loaded) {
        report(loaded.error().localizedDescription());
        return std::nullopt;
    }
    // The row must belong to the object's exact entity. A primary key found under another entity
    // counts as no row at all.
    if (!*loaded || (*loaded)->entity != o.entity->name()) {
        return std::nullopt;
    }
    return std::move(**loaded);
}

// Whether the attributes an object or row holds (nullptr: all) include this one.
bool holds(const std::shared_ptr<const std::vector<bool>>& fetchedOnly,
           const NSAttributeDescription& attribute) {
    // An attribute whose index lies beyond the mask counts as not held, so it is read rather than
    // taken for nil.
    return !fetchedOnly || (attribute.index < fetchedOnly->size() && (*fetchedOnly)[attribute.index]);
}

bool isFetched(const ObjectData& o, const NSAttributeDescription& attribute) {
    return holds(o.fetchedOnly, attribute);
}

// Puts a newer row of a loaded object in place and tells the object which of the attributes it
// had loaded, and the row holds, now have other values.
void applyNewerRow(NSManagedObjectContext& context, NSManagedObject& object,
                   const std::shared_ptr<NSPersistentStore>& store, StoredRow row,
                   std::shared_ptr<const std::vector<bool>> fetchedOnly) {
    auto& o = O(object);
    // The names are collected before applyRow, which overwrites the old values needed for the
    // comparison, and announced after it, so that an observer reading the property sees the new
    // value. Lazily stored attributes are left out, as a row does not carry their values.
    std::vector<std::string> changedKeys;
    for (auto* attribute : o.entity->attributes()) {
        if (!attribute->storedLazily && isFetched(o, *attribute) && holds(fetchedOnly, *attribute) &&
            !(row.attributes.get(*attribute) == o.committedAttributes.get(*attribute))) {
            changedKeys.push_back(attribute->name);
        }
    }
    applyRow(context, object, store, std::move(row), std::move(fetchedOnly));
    for (auto& key : changedKeys) {
        ContextAccess::didChangeValueForKey(object, key);
    }
}

} // namespace

// Every read of a committed value goes through here first. The call is cheap once the object is
// loaded, and it does nothing for an inserted object, which has no stored values, or a detached
// one, which no longer belongs to a context.
void ensureLoaded(NSManagedObjectContext& context, NSManagedObject& object) {
    auto& o = O(object);
    if (o.loaded || o.inserted || o.detached) {
        return;
    }
    auto row = storedRowOf(context, o);
    if (!row) {
        // Loaded and missing are set together: the object reads as nil everywhere, and later
        // accesses do not ask the store again. A refresh without merging clears both flags and so
        // allows a new attempt.
        o.loaded = true;
        o.missing = true;
        return;
    }
    applyRow(context, object, o.objectID->persistentStore(), std::move(*row));
    // The hook runs once the row is in place, so it can read the stored values without starting
    // another load.
    ContextAccess::awakeFromFetch(object);
}

void ensureAllAttributesLoaded(NSManagedObjectContext& context, NSManagedObject& object) {
    ensureLoaded(context, object);
    auto& o = O(object);
    // No mask means that the object holds its whole row, which is the usual case after an ordinary
    // load.
    if (!o.fetchedOnly) {
        return;
    }
    if (o.inserted || o.detached || o.missing) {
        // There is no further row to read for such an object. Dropping the mask keeps later reads
        // from coming back here.
        o.fetchedOnly.reset();
        return;
    }
    // The rest is read as a fault reads it: the row as stored now. When another context or
    // process saved the object since the fetch, the loaded attributes take the newer values too,
    // and the object hears of those that changed.
    auto row = storedRowOf(context, o);
    if (!row) {
        // Gone from the store: the attributes never loaded are nil, as a fault's would be.
        o.fetchedOnly.reset();
        o.missing = true;
        return;
    }
    if (row->version == o.version) {
        // The same stored state: the large values and lists it has read stay as they are.
        auto lists = std::move(o.committedToMany);
        // applyRow replaces the committed values and forgets the lists, so what was read
        // separately is set aside first: the to-many lists, the names of the lazily read
        // attributes and, through those names, their values. After the row is in place they are
        // put back in the same three parts.
        auto lazyNames = std::move(o.lazyLoaded);
        std::vector<std::pair<const NSAttributeDescription*, NSAny>> lazyValues;
        for (auto* attribute : lazyNames.attributes) {
            lazyValues.emplace_back(attribute, o.committedAttributes.get(*attribute));
        }
        applyRow(context, object, o.objectID->persistentStore(), std::move(*row));
        o.committedToMany = std::move(lists);
        for (auto& [attribute, value] : lazyValues) {
            o.committedAttributes.set(*attribute, std::move(value));
        }
        o.lazyLoaded = std::move(lazyNames);
    } else {
        // Another writer has saved the object since. The row is whole, hence the null mask, and
        // the attributes loaded before are compared with it so that the object hears which of them
        // differ.
        applyNewerRow(context, object, o.objectID->persistentStore(), std::move(*row), nullptr);
    }
}

NSAny currentAttribute(NSManagedObjectContext* context, NSManagedObject& object,
                       const NSAttributeDescription& attribute) {
    // Returns a copy, for callers that go on to change the object. The in-place variant returns a
    // reference into the object itself.
    return currentAttributeInPlace(context, object, attribute);
}

const NSAny& currentAttributeInPlace(NSManagedObjectContext* context, NSManagedObject& object,
                                     const NSAttributeDescription& attribute) {
    auto& o = O(object);
    // An unsaved value wins and needs no load at all. The reference returned here, or at the end,
    // points into the object's own storage and holds only until that value is next changed, loaded
    // or released.
    auto changed = o.changedAttributes.find(attribute.name);
    if (changed != o.changedAttributes.end()) {
        return changed->second;
    }
    if (context) {
        ensureLoaded(*context, object);
        // The object was fetched with some of its attributes and this is another one. The whole
        // row is completed at once rather than this attribute alone, so the object does not mix
        // values from several stored versions.
        if (!isFetched(o, attribute) && !attribute.storedLazily) {
            ensureAllAttributesLoaded(*context, object);
        }
        // A lazily stored value is read by itself on first use. The name is then noted in
        // lazyLoaded, because the value alone could not tell "stored as nil" from "not read yet".
        // When the read fails nothing is noted, and the next use tries again.
        if (attribute.storedLazily && !o.inserted && !o.missing && !o.lazyLoaded.contains(attribute)) {
            auto& d = D(*context);
            auto store = o.objectID ? o.objectID->persistentStore() : nullptr;
            if (store) {
                std::lock_guard lock(d.coordinator->storeLock());
                auto value = store->backend().loadAttribute(o.objectID->primaryKey(), attribute);
                if (value) {
                    o.committedAttributes.set(attribute, std::move(*value));
                    o.lazyLoaded.insert(attribute);
                }
            }
        }
    }
    return o.committedAttributes.get(attribute);
}

IDPtr currentToOne(NSManagedObjectContext* context, NSManagedObject& object,
                   const NSRelationshipDescription& relationship) {
    auto& o = O(object);
    auto changed = o.changedToOne.find(relationship.name);
    // An entry holding null is an unsaved change to nil and ends the search here. Only the absence
    // of an entry lets the committed value through.
    if (changed != o.changedToOne.end()) {
        return changed->second;
    }
    if (context) {
        ensureLoaded(*context, object);
    }
    auto committed = o.committedToOne.find(relationship.name);
    return committed == o.committedToOne.end() ? nullptr : committed->second;
}

namespace {

// Gives functions that return a reference something to refer to when there is no list.
const IDListValue kEmptyList;

const IDListValue& committedToMany(NSManagedObjectContext* context, NSManagedObject& object,
                                   const NSRelationshipDescription& relationship) {
    auto& o = O(object);
    auto it = o.committedToMany.find(relationship.name);
    // A list read once is served from the object until a new row, a refresh or a merge forgets it.
    if (it != o.committedToMany.end()) {
        return it->second;
    }
    // Such an object has no stored list. The empty result is not entered as its committed list, so
    // an object that is stored later is still read properly.
    if (o.inserted || !context || o.detached || !o.objectID || o.objectID->isTemporaryID()) {
        return kEmptyList;
    }
    auto& d = D(*context);
    auto store = o.objectID->persistentStore();
    auto model = modelOf(d);
    IDList list;
    if (store && model) {
        std::lock_guard lock(d.coordinator->storeLock());
        auto refs = store->backend().loadToMany(o.objectID->primaryKey(),
                                                storageForRelationship(*model, relationship));
        if (!refs) {
            // Not kept as the stored list: the next use reads again, and a save refuses what
            // was changed on top of the empty list given meanwhile (it would drop or keep
            // members it never saw). Changes recorded against the unread list stay recorded.
            report(refs.error().localizedDescription());
            o.unreadableToMany.insert(relationship.name);
            return kEmptyList;
        }
        list.reserve(refs->size());
        for (auto& ref : *refs) {
            if (auto objectID = makeID(d, store, ref)) {
                list.push_back(std::move(objectID));
            }
        }
    }
    // A successful read lifts the earlier mark only when nothing was changed on top of the empty
    // list given out in the meantime. With such a change, or with a deletion that saw no members,
    // the mark has to stay so that validateObjects refuses the save.
    if (!o.deleted && !o.changedToMany.contains(relationship.name)) {
        o.unreadableToMany.erase(relationship.name);
    }
    auto& committed = o.committedToMany[relationship.name] = std::move(list);
    // Changes recorded while the list was not loaded go on top of it now.
    if (auto delta = o.toManyDeltas.find(relationship.name); delta != o.toManyDeltas.end()) {
        // The removed members are filtered out first and the added ones put at the end. A stored
        // list of 1, 2, 3 with 2 removed and 5 added becomes 1, 3, 5. The committed list itself
        // stays as stored.
        IDListValue current;
        for (auto& objectID : committed) {
            if (!delta->second.removed.contains(objectID)) {
                current.push_back(objectID);
            }
        }
        for (auto& objectID : delta->second.added) {
            current.push_back(objectID);
        }
        o.toManyDeltas.erase(delta);
        // A delta that turns out to change nothing leaves no unsaved change behind. The cheap size
        // test comes first.
        if (current.size() != committed.size() || !sameList(committed, current, relationship.ordered)) {
            o.changedToMany[relationship.name] = std::move(current);
        }
    }
    return committed;
}

} // namespace

const IDList& currentToMany(NSManagedObjectContext* context, NSManagedObject& object,
                            const NSRelationshipDescription& relationship) {
    auto& o = O(object);
    // A recorded delta has to be folded before the lookup below, since folding is what creates the
    // entry in the changed lists that the lookup is after.
    if (o.toManyDeltas.contains(relationship.name)) {
        committedToMany(context, object, relationship); // folds the delta in
    }
    auto changed = o.changedToMany.find(relationship.name);
    if (changed != o.changedToMany.end()) {
        return changed->second;
    }
    return committedToMany(context, object, relationship);
}

void remapDeltas(ObjectData& o, const std::function<IDPtr(const IDPtr&)>& remap) {
    // Both halves are rebuilt rather than edited. The removed IDs sit in a hashed set whose keys
    // cannot be altered in place, and a permanent ID must be found under its own hash.
    for (auto& [key, delta] : o.toManyDeltas) {
        IDList added;
        for (auto& objectID : delta.added) {
            added.push_back(remap(objectID));
        }
        delta.added = IDListValue(std::move(added));
        decltype(delta.removed) removed;
        for (auto& objectID : delta.removed) {
            removed.insert(remap(objectID));
        }
        delta.removed = std::move(removed);
    }
}

void foldToManyDeltas(NSManagedObjectContext& context, NSManagedObject& object) {
    auto& o = O(object);
    // The keys are copied first because committedToMany erases a delta from the very map this
    // would otherwise be walking.
    std::vector<std::string> keys;
    for (auto& [key, delta] : o.toManyDeltas) {
        keys.push_back(key);
    }
    for (auto& key : keys) {
        auto* relationship = o.entity ? o.entity->relationshipNamed(key) : nullptr;
        if (!relationship) {
            // The entity has no such relationship, so the delta could not be applied to any list.
            o.toManyDeltas.erase(key);
            continue;
        }
        committedToMany(&context, object, *relationship); // a list that cannot be read keeps its delta
    }
}

namespace {

// --- Primitive setters: one side only, change tracking, no inverse upkeep ---

void primitiveSetToOne(NSManagedObjectContext& context, NSManagedObject& object,
                       const NSRelationshipDescription& relationship, const IDPtr& target) {
    auto& o = O(object);
    // Setting the present target again does nothing, so observers are not told. The call also
    // loads the object, which the comparison with the committed target below relies on.
    if (sameID(currentToOne(&context, object, relationship), target)) {
        return;
    }
    auto committed = o.committedToOne.find(relationship.name);
    const IDPtr committedValue = committed == o.committedToOne.end() ? nullptr : committed->second;
    // Going back to the stored target removes the change instead of recording it. An inserted
    // object records every target, nil included, since nothing is stored that it could equal.
    if (!o.inserted && sameID(committedValue, target)) {
        o.changedToOne.erase(relationship.name);
    } else {
        o.changedToOne[relationship.name] = target;
    }
    markChanged(context, object);
    dropIfUnchanged(context, object);
    ContextAccess::didChangeValueForKey(object, relationship.name);
}

void primitiveSetToMany(NSManagedObjectContext& context, NSManagedObject& object,
                        const NSRelationshipDescription& relationship, IDList list) {
    auto& o = O(object);
    const IDList& committed = committedToMany(&context, object, relationship);
    // The new list equals the stored one. If an unsaved list existed, dropping it is itself a
    // change worth announcing; if there was none, nothing happened.
    if (!o.inserted && sameList(committed, list, relationship.ordered)) {
        if (!o.changedToMany.erase(relationship.name)) {
            return;
        }
    } else {
        auto it = o.changedToMany.find(relationship.name);
        // Compared as a sequence even when the relationship keeps no order: only an identical list
        // is passed over here, and anything else replaces the unsaved one.
        if (it != o.changedToMany.end() && sameList(it->second, list, true)) {
            return;
        }
        o.changedToMany[relationship.name] = std::move(list);
    }
    markChanged(context, object);
    dropIfUnchanged(context, object);
    ContextAccess::didChangeValueForKey(object, relationship.name);
}

// After the list changed in place: no change when it equals the stored list again.
void toManyDidChange(NSManagedObjectContext& context, NSManagedObject& object,
                     const NSRelationshipDescription& relationship) {
    auto& o = O(object);
    // For an inserted object the list is kept in any case, since it has to be written by the first
    // save.
    if (!o.inserted) {
        const IDListValue& committed = committedToMany(&context, object, relationship);
        auto changed = o.changedToMany.find(relationship.name);
        if (changed != o.changedToMany.end() && changed->second.size() == committed.size() &&
            sameList(committed, changed->second, relationship.ordered)) {
            o.changedToMany.erase(changed);
        }
    }
    markChanged(context, object);
    dropIfUnchanged(context, object);
    ContextAccess::didChangeValueForKey(object, relationship.name);
}

// The object's own changed list (a copy of the stored one on the first change).
IDListValue& mutableToMany(NSManagedObjectContext& context, NSManagedObject& object,
                           const NSRelationshipDescription& relationship) {
    auto& o = O(object);
    auto changed = o.changedToMany.find(relationship.name);
    if (changed == o.changedToMany.end()) {
        // Should reading the stored list fold a recorded delta and thereby create the entry,
        // emplace leaves that entry alone and returns it, so the folded additions and removals are
        // not overwritten by the bare stored list.
        changed =
            o.changedToMany.emplace(relationship.name, committedToMany(&context, object, relationship)).first;
    }
    return changed->second;
}

// The delta to record a change of the list in without loading it: the list is not loaded nor
// changed yet, the object is stored, and the list itself is not written by a save (the other
// side's to-one holds each link, and no order is kept). nullptr when the list must be used.
ToManyDelta* deltaFor(NSManagedObjectContext& context, NSManagedObject& object,
                      const NSRelationshipDescription& relationship) {
    auto& o = O(object);
    // A delta cannot hold an order, and once the list is loaded or changed there is no read left
    // to avoid. In those cases the caller works on the list itself.
    if (o.inserted || o.detached || !o.objectID || o.objectID->isTemporaryID() || relationship.ordered ||
        o.committedToMany.contains(relationship.name) || o.changedToMany.contains(relationship.name)) {
        return nullptr;
    }
    auto model = modelOf(D(context));
    if (!model) {
        return nullptr;
    }
    auto storage = storageForRelationship(*model, relationship);
    // A list whose links or positions this object's own save would write must be known in full.
    // Only a list that is a mirror of the other side's to-one can be kept as bare additions and
    // removals.
    if (storage.isSource || storage.positions) {
        return nullptr;
    }
    // Creates an empty delta when there is none. The caller must follow up with deltaDidChange,
    // which removes the entry again if it ends up empty.
    return &o.toManyDeltas[relationship.name];
}

void deltaDidChange(NSManagedObjectContext& context, NSManagedObject& object,
                    const NSRelationshipDescription& relationship) {
    auto& o = O(object);
    // Additions and removals cancel each other. Adding 7 puts it in `added`; removing 7 takes it
    // out again, the delta is empty and goes, and the object may then count as unchanged.
    if (auto delta = o.toManyDeltas.find(relationship.name);
        delta != o.toManyDeltas.end() && delta->second.added.empty() && delta->second.removed.empty()) {
        o.toManyDeltas.erase(delta);
    }
    markChanged(context, object);
    dropIfUnchanged(context, object);
    ContextAccess::didChangeValueForKey(object, relationship.name);
}

void primitiveAdd(NSManagedObjectContext& context, NSManagedObject& object,
                  const NSRelationshipDescription& relationship, const IDPtr& target) {
    auto& o = O(object);
    if (auto* delta = deltaFor(context, object, relationship)) {
        // Adding a target that was recorded as removed only takes back the removal, since the
        // stored list holds it already. Whether any other target is in the stored list cannot be
        // asked here without reading it, so callers have to pass real additions.
        if (!delta->removed.erase(target)) {
            delta->added.push_back(target);
        }
        deltaDidChange(context, object, relationship);
        return;
    }
    auto changed = o.changedToMany.find(relationship.name);
    const IDListValue& current =
        changed != o.changedToMany.end() ? changed->second : committedToMany(&context, object, relationship);
    // With the list at hand, a member that is already there is not added a second time, and no
    // change is announced.
    if (current.contains(target)) {
        return;
    }
    mutableToMany(context, object, relationship).push_back(target);
    toManyDidChange(context, object, relationship);
}

void primitiveRemove(NSManagedObjectContext& context, NSManagedObject& object,
                     const NSRelationshipDescription& relationship, const IDPtr& target) {
    auto& o = O(object);
    if (auto* delta = deltaFor(context, object, relationship)) {
        // The mirror of primitiveAdd: a target that was only added here, unsaved, is struck from
        // the additions, and any other is noted as removed from the stored list.
        if (!delta->added.remove(target)) {
            delta->removed.insert(target);
        }
        deltaDidChange(context, object, relationship);
        return;
    }
    auto changed = o.changedToMany.find(relationship.name);
    const IDListValue& current =
        changed != o.changedToMany.end() ? changed->second : committedToMany(&context, object, relationship);
    if (!current.contains(target)) {
        return;
    }
    mutableToMany(context, object, relationship).remove(target);
    toManyDidChange(context, object, relationship);
}

const NSRelationshipDescription* inverseOf(const NSRelationshipDescription& relationship,
                                           const NSManagedObject& target) {
    // The name is looked up in the target's own entity, which may be a subentity of the declared
    // destination. Null means that the relationship is one-way or the target does not have the
    // inverse; only one side is then kept.
    if (relationship.inverseName.empty() || !O(target).entity) {
        return nullptr;
    }
    return O(target).entity->relationshipNamed(relationship.inverseName);
}

// Removes `object` from the inverse side held by `target`.
void detachInverse(NSManagedObjectContext& context, NSManagedObject& object,
                   const NSRelationshipDescription& relationship, NSManagedObject& target) {
    auto* inverse = inverseOf(relationship, target);
    if (!inverse) {
        return;
    }
    if (inverse->toMany) {
        primitiveRemove(context, target, *inverse, O(object).objectID);
    } else if (sameID(currentToOne(&context, target, *inverse), O(object).objectID)) {
        primitiveSetToOne(context, target, *inverse, nullptr);
    }
}

// Adds `object` to the inverse side held by `target`, taking it from a previous holder of a to-one inverse.
void attachInverse(NSManagedObjectContext& context, NSManagedObject& object,
                   const NSRelationshipDescription& relationship, NSManagedObject& target) {
    auto* inverse = inverseOf(relationship, target);
    if (!inverse) {
        return;
    }
    if (inverse->toMany) {
        primitiveAdd(context, target, *inverse, O(object).objectID);
        return;
    }
    // A to-one inverse can name one holder. If A points at X and B is now pointed at X, A loses X
    // on its own side, X is made to name B, and the caller then finishes B's side. Without the
    // middle step A would keep a link that X no longer returns.
    auto previous = currentToOne(&context, target, *inverse);
    if (previous && !sameID(previous, O(object).objectID)) {
        if (auto holder = objectForID(context, previous)) {
            // The previous holder loses the target on its own side.
            if (relationship.toMany) {
                primitiveRemove(context, *holder, relationship, O(target).objectID);
            } else {
                primitiveSetToOne(context, *holder, relationship, nullptr);
            }
        }
    }
    primitiveSetToOne(context, target, *inverse, O(object).objectID);
}

bool belongsHere(NSManagedObjectContext& context, const NSManagedObject& object) {
    // Objects cut loose by a reset, a rollback or a deletion are refused along with those of
    // another context. A link to either would name an ID this context does not track.
    auto& o = O(object);
    return !o.detached && o.context.lock().get() == &context;
}

} // namespace

void setAttribute(NSManagedObjectContext& context, NSManagedObject& object,
                  const NSAttributeDescription& attribute, NSAny value) {
    auto& o = O(object);
    value = coerce(attribute, std::move(value));
    // The stored kind of the value is compared as well as the value, so replacing a number by one
    // of another type is not mistaken for no change. Reading the current value first also loads
    // the object, which the comparison with the committed value below needs.
    if (const NSAny current = currentAttribute(&context, object, attribute);
        current == value && current.storage().index() == value.storage().index()) {
        return;
    }
    const NSAny& committed = o.committedAttributes.get(attribute);
    // Returning to the stored value removes the unsaved change, and dropIfUnchanged may then take
    // the object off the changed map. For an inserted object the value is recorded whatever it is.
    if (!o.inserted && committed == value && committed.storage().index() == value.storage().index()) {
        o.changedAttributes.erase(attribute.name);
    } else {
        o.changedAttributes[attribute.name] = std::move(value);
    }
    markChanged(context, object);
    dropIfUnchanged(context, object);
    ContextAccess::didChangeValueForKey(object, attribute.name);
}

void setToOne(NSManagedObjectContext& context, NSManagedObject& object,
              const NSRelationshipDescription& relationship, const ObjectPtr& target) {
    if (target && !belongsHere(context, *target)) {
        report(fmt::format("Cannot relate {} to {}: they are not in the same context", object.description(),
                           target->description()));
        return;
    }
    auto old = currentToOne(&context, object, relationship);
    auto newID = target ? O(*target).objectID : nullptr;
    // Nothing to do when the target stays the same. Going on would detach and attach the same
    // inverse and announce changes that are none.
    if (sameID(old, newID)) {
        return;
    }
    // The order is old partner, new partner, own side. Moving an item from list L1 to L2 takes it
    // out of L1's members, adds it to L2's and only then points the item at L2. An old target that
    // has no object in this context is passed over.
    if (old) {
        if (auto previous = objectForID(context, old)) {
            detachInverse(context, object, relationship, *previous);
        }
    }
    if (target) {
        attachInverse(context, object, relationship, *target);
    }
    primitiveSetToOne(context, object, relationship, newID);
}

void setToMany(NSManagedObjectContext& context, NSManagedObject& object,
               const NSRelationshipDescription& relationship, const std::vector<ObjectPtr>& targets) {
    // Nulls, objects of another context and repeats are left out, and the first occurrence keeps
    // its place: A, B, A, null gives A, B. The comparisons of unordered lists elsewhere depend on
    // there being no repeats.
    IDList list;
    std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> seen;
    for (auto& target : targets) {
        if (!target) {
            continue;
        }
        if (!belongsHere(context, *target)) {
            report(fmt::format("Cannot relate {} to {}: they are not in the same context",
                               object.description(), target->description()));
            continue;
        }
        if (seen.insert(O(*target).objectID).second) {
            list.push_back(O(*target).objectID);
        }
    }
    // A copy on purpose: currentToMany returns the object's own list, and updating the inverses
    // can change that list while it is being walked.
    const IDList old = currentToMany(&context, object, relationship);
    std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> oldSet(old.begin(), old.end());
    // Only the difference touches other objects: members that left are detached, newcomers are
    // attached, and those present before and after are not disturbed. Going from A, B to B, C
    // detaches A and attaches C.
    for (auto& objectID : old) {
        if (!seen.contains(objectID)) {
            if (auto removed = objectForID(context, objectID)) {
                detachInverse(context, object, relationship, *removed);
            }
        }
    }
    for (auto& objectID : list) {
        if (!oldSet.contains(objectID)) {
            if (auto added = objectForID(context, objectID)) {
                attachInverse(context, object, relationship, *added);
            }
        }
    }
    // The object's own list is written last and whole, in the caller's order, whatever the inverse
    // updates did to it in between.
    primitiveSetToMany(context, object, relationship, std::move(list));
}

void addToMany(NSManagedObjectContext& context, NSManagedObject& object,
               const NSRelationshipDescription& relationship, const ObjectPtr& target) {
    if (!target || !belongsHere(context, *target)) {
        if (target) {
            report(fmt::format("Cannot relate {} to {}: they are not in the same context",
                               object.description(), target->description()));
        }
        return;
    }
    auto& o = O(object);
    auto changed = o.changedToMany.find(relationship.name);
    const IDListValue& current =
        changed != o.changedToMany.end() ? changed->second : committedToMany(&context, object, relationship);
    if (current.contains(O(*target).objectID)) {
        return;
    }
    // The inverse is settled before the object's own list, as in setToOne: taking the target from
    // an earlier holder is part of that step.
    attachInverse(context, object, relationship, *target);
    primitiveAdd(context, object, relationship, O(*target).objectID);
}

void removeFromMany(NSManagedObjectContext& context, NSManagedObject& object,
                    const NSRelationshipDescription& relationship, const ObjectPtr& target) {
    if (!target) {
        return;
    }
    auto& o = O(object);
    auto changed = o.changedToMany.find(relationship.name);
    const IDListValue& current =
        changed != o.changedToMany.end() ? changed->second : committedToMany(&context, object, relationship);
    // Not a member, so the target's side is left alone too; it may belong to another holder.
    if (!current.contains(O(*target).objectID)) {
        return;
    }
    detachInverse(context, object, relationship, *target);
    primitiveRemove(context, object, relationship, O(*target).objectID);
}

} // namespace coredata_detail

// ---------------------------------------------------------------------------------------------
// The context: set-up and queue
// ---------------------------------------------------------------------------------------------

NSManagedObjectContext::NSManagedObjectContext(NSManagedObjectContextConcurrencyType type)
    : _d(std::make_unique<ContextData>()) {
    _d->type = type;
}

NSManagedObjectContext::~NSManagedObjectContext() {
    if (_d->observingSaves) {
        // The registration is keyed by this address. It is removed here so that the centre does
        // not keep an entry for a context that no longer exists.
        NSNotificationCenter::defaultCenter()->removeObserver(static_cast<const void*>(this));
    }
}

NSManagedObjectContextConcurrencyType NSManagedObjectContext::concurrencyType() const {
    return _d->type;
}

std::shared_ptr<NSPersistentStoreCoordinator> NSManagedObjectContext::persistentStoreCoordinator() const {
    return _d->coordinator;
}

void NSManagedObjectContext::setPersistentStoreCoordinator(
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
    _d->coordinator = std::move(coordinator);
}

const std::string& NSManagedObjectContext::name() const {
    return _d->name;
}

void NSManagedObjectContext::setName(std::string name) {
    _d->name = std::move(name);
}

NSMergePolicyType NSManagedObjectContext::mergePolicy() const {
    return _d->mergePolicy;
}

void NSManagedObjectContext::setMergePolicy(NSMergePolicyType policy) {
    _d->mergePolicy = policy;
}

bool NSManagedObjectContext::automaticallyMergesChangesFromParent() const {
    return _d->automaticallyMerges;
}

void NSManagedObjectContext::setAutomaticallyMergesChangesFromParent(bool merges) {
    _d->automaticallyMerges = merges;
    // The observer is registered once and stays. Switching the merging off only clears the flag,
    // which the handler checks at each save, so switching it on again needs no second
    // registration.
    if (!merges || _d->observingSaves) {
        return;
    }
    _d->self = std::static_pointer_cast<NSManagedObjectContext>(weak_from_this().lock());
    std::weak_ptr<NSManagedObjectContext> weak = _d->self;
    if (weak.expired()) {
        return; // not owned by a shared_ptr: nobody could run the merge
    }
    _d->observingSaves = true;
    NSNotificationCenter::defaultCenter()->addObserver(
        static_cast<const void*>(this), NSManagedObjectContextDidSaveNotification, NSAny(),
        [weak](const NSNotification& notification) {
            auto context = weak.lock();
            auto sender = notification.objectAs<NSManagedObjectContext>();
            // The context's own saves are passed over, since settling a save already brought its
            // objects up to date. Saves from contexts on another coordinator are turned away just
            // below.
            if (!context || !sender || sender == context) {
                return;
            }
            auto coordinator = context->persistentStoreCoordinator();
            if (!coordinator || sender->persistentStoreCoordinator() != coordinator ||
                !context->automaticallyMergesChangesFromParent()) {
                return;
            }
            // Only the IDs travel: the objects belong to the saving context's queue.
            NSDictionary ids;
            for (auto* key :
                 {&NSInsertedObjectIDsKey, &NSUpdatedObjectIDsKey, &NSDeletedObjectIDsKey, &kSavedRowsKey}) {
                ids[*key] = NSDictionaryValue(notification.userInfo, *key);
            }
            // The handler itself touches no object. The IDs are captured by value and the merge
            // runs as a block on this context's own queue, where its objects may be changed.
            context->performBlock([weak, ids] {
                if (auto context = weak.lock()) {
                    context->mergeChangesFromContextDidSaveNotification(ids);
                }
            });
        });
}

namespace {

// Runs one block as the owner of a private-queue context's queue: announces the block's changes
// when the outermost block ends, and gives the queue to whoever is next.
void runOwned(NSManagedObjectContext& context, const std::function<void()>& block);
// Must be called with ownerMutex held. The lock parameter is there to show that; the function does
// not use it.
void scheduleWorker(NSManagedObjectContext& context, std::unique_lock<std::mutex>& lock);

void releaseOwnership(NSManagedObjectContext& context) {
    auto& d = D(context);
    std::unique_lock lock(d.ownerMutex);
    // Re-entrant calls each add one to the depth, and only the outermost release frees the queue.
    // The worker is scheduled before the waiters are woken, so that a waiter behind a queued block
    // finds workerScheduled set and keeps waiting its turn.
    if (--d.ownerDepth == 0) {
        d.owner = std::thread::id();
        scheduleWorker(context, lock);
        d.ownerReleased.notify_all();
    }
}

// Ends an ownership that somebody else began: the caller must already have set the owner and
// raised the depth. As a destructor it also runs when the block throws.
class OwnershipGuard {
public:
    explicit OwnershipGuard(NSManagedObjectContext& context) : _context(context) {}
    ~OwnershipGuard() {
        auto& d = D(_context);
        bool outermost;
        {
            // Nested blocks leave the announcement to the outermost one, so a group of calls
            // inside one block gives one notification. The depth is read under the mutex, but the
            // observers run without it, since they may call back into the context.
            std::lock_guard lock(d.ownerMutex);
            outermost = d.ownerDepth == 1;
        }
        if (outermost) {
            try {
                // Still inside the ownership: observers see the objects while no other block can
                // change them. The queue is given away only after they are done.
                _context.processPendingChanges();
            } catch (...) {
                // An observer's exception must not leave the queue held.
            }
        }
        releaseOwnership(_context);
    }

private:
    NSManagedObjectContext& _context;
};

void runOwned(NSManagedObjectContext& context, const std::function<void()>& block) {
    OwnershipGuard guard(context);
    block();
}

// Starts a worker for queued performBlock blocks when the queue is free and one is first in line.
void scheduleWorker(NSManagedObjectContext& context, std::unique_lock<std::mutex>& lock) {
    (void)lock;
    auto& d = D(context);
    // An entry without a block is a thread waiting in performBlockAndWait. When it is first in
    // line no worker may start, because that thread runs its block itself; the blocks behind it
    // wait for its release.
    if (d.workerScheduled || d.ownerDepth > 0 || d.blocks.empty() || !d.blocks.front().block) {
        return;
    }
    // The worker keeps the context alive while it runs. A context that is not owned by a shared
    // pointer cannot promise that, so its blocks are not started.
    auto strong = std::static_pointer_cast<NSManagedObjectContext>(context.weak_from_this().lock());
    if (!strong) {
        return;
    }
    d.workerScheduled = true;
    // The queue is made on the first block and takes its name then. A name set later does not
    // reach it.
    if (!d.queue) {
        d.queue = DispatchQueue::makeSerial(d.name.empty() ? "NSManagedObjectContext" : d.name);
    }
    d.queue->async([strong] {
        auto& d = D(*strong);
        while (true) {
            std::function<void()> block;
            {
                std::unique_lock lock(d.ownerMutex);
                // Looked at again under the lock, as things may have moved since the worker was
                // scheduled. Clearing the flag and waking the waiters belong together: a
                // performBlockAndWait thread waits for the flag to go down as well as for its
                // turn.
                if (d.blocks.empty() || !d.blocks.front().block || d.ownerDepth > 0) {
                    d.workerScheduled = false;
                    d.ownerReleased.notify_all();
                    return;
                }
                block = std::move(d.blocks.front().block);
                d.blocks.pop_front();
                // Ownership is taken under the same lock that removed the block, so no waiter can
                // slip in between. The mutex is released before the block runs, because the block
                // may queue more work or ask isOnContextQueue.
                d.owner = std::this_thread::get_id();
                d.ownerDepth = 1;
                d.workerScheduled = false; // releasing schedules the next worker run
            }
            runOwned(*strong, block);
            std::lock_guard lock(d.ownerMutex);
            // While the block ran the flag was down. If it is up again, another run has been
            // started for what is queued, and this one ends. Otherwise this run claims the flag
            // and loops, which either takes the next block or clears the flag and wakes the
            // waiters.
            if (d.workerScheduled) {
                return; // the release started another worker run
            }
            d.workerScheduled = true;
        }
    });
}

} // namespace

void NSManagedObjectContext::performBlock(std::function<void()> block) {
    if (!block) {
        return;
    }
    auto strong = std::static_pointer_cast<NSManagedObjectContext>(weak_from_this().lock());
    if (_d->type == NSManagedObjectContextConcurrencyType::MainQueue) {
        // The strong pointer travels with the block, so the context is still there when the main
        // queue gets to it.
        dispatch_async_main([strong, block = std::move(block)] { block(); });
        return;
    }
    std::unique_lock lock(_d->ownerMutex);
    // Blocks and waiting threads share one numbered line, which is what keeps performBlock and
    // performBlockAndWait in the order they were called.
    _d->blocks.push_back({std::move(block), ++_d->nextTicket});
    scheduleWorker(*this, lock);
}

void NSManagedObjectContext::performBlockAndWait(const std::function<void()>& block) {
    if (!block) {
        return;
    }
    if (_d->type == NSManagedObjectContextConcurrencyType::MainQueue) {
        // Already on the main thread: the block runs directly, as dispatching to the main queue
        // and waiting for it from that same thread would never return.
        if (NSIsMainThread()) {
            block();
            return;
        }
        // The exception is caught inside the dispatched block and thrown again on the calling
        // thread, so that it does not travel through the dispatch call.
        std::exception_ptr failure;
        dispatch_sync_main([&] {
            try {
                block();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        if (failure) {
            std::rethrow_exception(failure);
        }
        return;
    }
    {
        std::unique_lock lock(_d->ownerMutex);
        const auto me = std::this_thread::get_id();
        // The thread already owns the context, for example when a block calls performBlockAndWait
        // again. Waiting in line would make it wait for itself, so it only raises the depth.
        if (_d->ownerDepth > 0 && _d->owner == me) {
            ++_d->ownerDepth; // re-entrant: already on this context's queue
        } else {
            // Wait for the blocks queued before this one, then run on this thread.
            const uint64_t ticket = ++_d->nextTicket;
            // The entry without a block holds this thread's place. With a block under ticket 4
            // queued before it, this thread gets 5 and waits until 4 is done; a block queued later
            // gets 6 and cannot overtake.
            _d->blocks.push_back({nullptr, ticket});
            // All three must hold: nobody owns the context, no worker is about to take a block,
            // and this thread's entry is at the front. The list cannot be empty here, as the
            // thread's own entry stays in it until it is removed below.
            _d->ownerReleased.wait(lock, [&] {
                return _d->ownerDepth == 0 && !_d->workerScheduled && _d->blocks.front().ticket == ticket;
            });
            _d->blocks.pop_front();
            _d->owner = me;
            _d->ownerDepth = 1;
        }
    }
    runOwned(*this, block);
}

bool NSManagedObjectContext::isOnContextQueue() const {
    if (_d->type == NSManagedObjectContextConcurrencyType::MainQueue) {
        return NSIsMainThread();
    }
    std::lock_guard lock(_d->ownerMutex);
    // A private-queue context is recognized by its owner, not by a queue: performBlockAndWait runs
    // on the calling thread, so any thread can be the right one for a while.
    return _d->ownerDepth > 0 && _d->owner == std::this_thread::get_id();
}

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------

namespace {

std::shared_ptr<NSManagedObjectContext> selfOf(NSManagedObjectContext& context) {
    auto& d = D(context);
    // The weak self pointer is filled on first use, since a constructor cannot yet obtain a shared
    // pointer to its object. A null result means that the context is not owned by one, and callers
    // refuse to work, as their objects could not refer back to it.
    if (d.self.expired()) {
        d.self = std::static_pointer_cast<NSManagedObjectContext>(context.weak_from_this().lock());
    }
    return d.self.lock();
}

void detach(ContextData& d, NSManagedObject& object) {
    auto& o = O(object);
    o.detached = true;
    if (o.objectID) {
        // The registry entry goes only if it still leads to this very object; another may have
        // been registered under the same ID.
        auto it = d.registry.find(o.objectID);
        if (it != d.registry.end() && it->second.lock().get() == &object) {
            d.registry.erase(it);
        }
    }
    // Changes the changed map and may drop the context's strong hold. Callers therefore keep their
    // own pointer to the object and do not call this while walking that map.
    d.changed.erase(&object);
}

void recordDeleted(ContextData& d, const ObjectPtr& object) {
    // Inserted and deleted between two posts: nobody was told of the object, so both entries
    // cancel and observers hear nothing. Once the insertion was announced, the deletion is
    // announced as well.
    if (d.pendingInserted.contains(object.get())) {
        d.pendingInserted.remove(object.get());
        return;
    }
    d.pendingUpdated.remove(object.get());
    d.pendingDeleted.add(object);
}

} // namespace

std::shared_ptr<NSManagedObject> NSManagedObjectContext::insertNewObject(const std::string& entityName) {
    auto model = modelOf(*_d);
    auto entity = model ? model->entityNamed(entityName) : nullptr;
    // An abstract entity has no instances of its own, and an unknown one or a context without
    // shared ownership gives null too.
    if (!entity || entity->isAbstract() || !selfOf(*this)) {
        return nullptr;
    }
    auto object = entity->makeObject();
    auto& o = O(*object);
    o.context = _d->self;
    o.entity = entity;
    // The temporary ID serves until a save or obtainPermanentIDsForObjects replaces it. Other
    // objects may already relate to this one under it, which is why those steps also rewrite the
    // IDs held in unsaved changes.
    o.objectID = NSManagedObjectID::makeTemporary(entity);
    o.inserted = true;
    // There is no row to read, so the object counts as loaded from the start and no access goes to
    // the store.
    o.loaded = true;
    // The growing number gives unsaved objects a fixed order, used both for the lists a save works
    // through and for ties in a fetch.
    o.sequence = ++_d->nextSequence;
    for (auto* attribute : entity->attributes()) {
        if (!attribute->defaultValue.isNil()) {
            // Defaults are entered as unsaved changes rather than committed values, because a save
            // writes an inserted object from its changes.
            o.changedAttributes[attribute->name] = coerce(*attribute, attribute->defaultValue);
        }
    }
    registerObject(*this, object);
    _d->changed.emplace(object.get(), object);
    _d->pendingInserted.add(object);
    schedulePost(*this);
    // Called last, when the object is registered and tracked, so that values the hook sets pass
    // through the ordinary setters.
    ContextAccess::awakeFromInsert(*object);
    return object;
}

void NSManagedObjectContext::deleteObject(const std::shared_ptr<NSManagedObject>& object) {
    if (!object || !belongsHere(*this, *object)) {
        return;
    }
    auto& o = O(*object);
    if (o.deleted) {
        return;
    }
    // The delete rules need the related objects, and a save compares the version loaded here with
    // the stored one.
    ensureLoaded(*this, *object);
    // Runs while the object still counts as undeleted and its relationships are untouched, so the
    // hook can look at them.
    ContextAccess::prepareForDeletion(*object);
    // An earlier failed read of an unchanged list is read again by the rules below; what fails
    // now stays marked, since the rules then saw none of its members.
    std::erase_if(o.unreadableToMany, [&](const std::string& key) { return !o.changedToMany.contains(key); });
    o.deleted = true; // before the rules run, so cycles stop here
    _d->changed.emplace(object.get(), object);
    for (auto* relationship : o.entity->relationships()) {
        // The targets are copied out, because applying the rules changes relationship lists while
        // they are being worked through.
        std::vector<IDPtr> targets;
        if (relationship->toMany) {
            targets = currentToMany(this, *object, *relationship);
        } else if (auto target = currentToOne(this, *object, *relationship)) {
            targets.push_back(target);
        }
        for (auto& targetID : targets) {
            auto target = objectForID(*this, targetID);
            if (!target || O(*target).deleted) {
                continue;
            }
            switch (relationship->deleteRule) {
            case NSDeleteRule::Cascade:
                // Recursion ends at objects already flagged as deleted. With A cascading to B and
                // B back to A, the inner call finds A deleted and skips it.
                deleteObject(target);
                break;
            case NSDeleteRule::Nullify:
                // Only the other side lets go. The deleted object keeps its own links, which the
                // check of the Deny rule at save time reads.
                detachInverse(*this, *object, *relationship, *target);
                break;
            case NSDeleteRule::Deny:
            // Nothing is refused at this point. A Deny rule is judged by validateObjects when
            // saving, so the deletion stands if the related objects are deleted before then too.
            case NSDeleteRule::NoAction:
                break;
            }
        }
    }
    // Recorded while the pending sets still show whether the insertion was announced, and before
    // the object is cut loose.
    recordDeleted(*_d, object);
    if (o.inserted) {
        // Never saved: it simply leaves the context.
        o.inserted = false;
        detach(*_d, *object);
    }
    schedulePost(*this);
}

void NSManagedObjectContext::assignObject(const std::shared_ptr<NSManagedObject>& object,
                                          const std::shared_ptr<NSPersistentStore>& store) {
    // An assignment has meaning only before the first save, when assignStores reads it. The store
    // is held weakly, so one that is gone or no longer in the coordinator is ignored there and the
    // usual choice applies.
    if (object && belongsHere(*this, *object) && O(*object).inserted) {
        O(*object).assignedStore = store;
    }
}

std::shared_ptr<NSManagedObject>
NSManagedObjectContext::objectWithID(const std::shared_ptr<NSManagedObjectID>& objectID) {
    if (!objectID || !selfOf(*this)) {
        return nullptr;
    }
    // No read takes place: the result may be a fault for a row that does not exist.
    // existingObjectWithID is the variant that finds out.
    auto normalized = normalizeID(*_d, objectID);
    if (!normalized) {
        return nullptr;
    }
    return objectForID(*this, normalized);
}

std::expected<std::shared_ptr<NSManagedObject>, NSError>
NSManagedObjectContext::existingObjectWithID(const std::shared_ptr<NSManagedObjectID>& objectID) {
    auto notFound = [&] {
        return std::unexpected(makeError(
            NSManagedObjectReferentialIntegrityError,
            fmt::format("No object with the ID {}", objectID ? objectID->URIRepresentation() : "nil"),
            NSDictionary{{NSAffectedObjectsErrorKey, NSAny(objectID)}}));
    };
    auto object = objectWithID(objectID);
    if (!object) {
        return notFound();
    }
    auto& o = O(*object);
    // Noted before the load, which sets the flag. A fault that turns out to have no row was of no
    // use to anyone and leaves the context, while an object loaded earlier stays registered even
    // though the answer is the same error.
    const bool wasFault = !o.loaded;
    ensureLoaded(*this, *object);
    if (o.missing || o.deleted) {
        if (wasFault) {
            detach(*_d, *object);
        }
        return notFound();
    }
    return object;
}

std::shared_ptr<NSManagedObject>
NSManagedObjectContext::objectRegisteredForID(const std::shared_ptr<NSManagedObjectID>& objectID) const {
    // Neither creates a fault nor reads the store. An ID that no store of ours knows becomes null
    // on the way and gives null.
    return registeredObject(*_d, normalizeID(*_d, objectID));
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::registeredObjects() const {
    std::vector<std::shared_ptr<NSManagedObject>> result;
    for (auto& [objectID, weak] : _d->registry) {
        // The registry may still list objects released since the last sweep; those are left out.
        if (auto object = weak.lock()) {
            result.push_back(std::move(object));
        }
    }
    return result;
}

namespace {

std::vector<ObjectPtr> changedWhere(const ContextData& d,
                                    const std::function<bool(const ObjectData&)>& test) {
    std::vector<ObjectPtr> result;
    for (auto& [raw, object] : d.changed) {
        if (test(O(*object))) {
            result.push_back(object);
        }
    }
    // The changed map is keyed by address, so its own order is arbitrary. Sorting by insertion
    // number and then by primary key gives the same input the same order, for a save as for the
    // callers of the public lists.
    std::sort(result.begin(), result.end(), [](const ObjectPtr& a, const ObjectPtr& b) {
        auto& x = O(*a);
        auto& y = O(*b);
        if (x.sequence != y.sequence) {
            return x.sequence < y.sequence;
        }
        return x.objectID->primaryKey() < y.objectID->primaryKey();
    });
    return result;
}

} // namespace

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::insertedObjects() const {
    // The tests of the three lists exclude one another, so an object is in one of them at most and
    // a save does not treat it twice.
    return changedWhere(*_d, [](const ObjectData& o) { return o.inserted && !o.deleted; });
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::updatedObjects() const {
    return changedWhere(*_d,
                        [](const ObjectData& o) { return !o.inserted && !o.deleted && o.hasValueChanges(); });
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::deletedObjects() const {
    return changedWhere(*_d, [](const ObjectData& o) { return o.deleted && !o.inserted; });
}

bool NSManagedObjectContext::hasChanges() const {
    for (auto& [raw, object] : _d->changed) {
        // Each object is asked, as being in the changed map alone does not prove that something is
        // left to save.
        if (object->hasChanges()) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Change notifications
// ---------------------------------------------------------------------------------------------

void NSManagedObjectContext::processPendingChanges() {
    auto& d = *_d;
    // Cleared before anything is posted, so that a change an observer makes schedules a post of
    // its own. When this runs early by a direct call, the post already dispatched finds the sets
    // empty and returns.
    d.postScheduled = false;
    if (d.pendingInserted.empty() && d.pendingUpdated.empty() && d.pendingDeleted.empty() &&
        d.pendingRefreshed.empty() && d.pendingInvalidated.empty()) {
        return;
    }
    NSDictionary userInfo;
    auto put = [&](const std::string& key, ObjectSet& set) {
        if (set.empty()) {
            return;
        }
        NSArray objects;
        for (auto& object : set.list) {
            objects.push_back(NSAny(object));
        }
        userInfo[key] = NSAny(std::move(objects));
        // Each set is emptied before the notification goes out. Changes made by observers then
        // collect for the next one and are neither lost nor sent twice. Headings without objects
        // do not appear in the dictionary at all.
        set.clear();
    };
    put(NSInsertedObjectsKey, d.pendingInserted);
    put(NSUpdatedObjectsKey, d.pendingUpdated);
    put(NSDeletedObjectsKey, d.pendingDeleted);
    put(NSRefreshedObjectsKey, d.pendingRefreshed);
    put(NSInvalidatedObjectsKey, d.pendingInvalidated);
    auto self = selfOf(*this);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        NSManagedObjectContextObjectsDidChangeNotification, NSAny(self), std::move(userInfo));
}

// ---------------------------------------------------------------------------------------------
// Fetching
// ---------------------------------------------------------------------------------------------

namespace {

// Order of IDs when nothing else decides: stores in the coordinator's order by pk, then
// temporary IDs in insertion order.
struct IDOrder {
    std::vector<std::shared_ptr<NSPersistentStore>> stores;
    bool descending = false; // ties go by pk in the direction of the first sort descriptor
    int storeIndex(const IDPtr& objectID) const {
        // Temporary IDs get the number after the last store, so unsaved objects follow all stored
        // ones. An ID whose store is not listed lands there as well.
        if (objectID->isTemporaryID()) {
            return static_cast<int>(stores.size());
        }
        for (size_t i = 0; i < stores.size(); ++i) {
            if (stores[i]->identifier() == objectID->storeIdentifier()) {
                return static_cast<int>(i);
            }
        }
        return static_cast<int>(stores.size());
    }
    bool less(const NSManagedObject& a, const NSManagedObject& b) const {
        auto& x = O(a);
        auto& y = O(b);
        const int sx = storeIndex(x.objectID);
        const int sy = storeIndex(y.objectID);
        if (sx != sy) {
            return sx < sy;
        }
        // Unsaved objects have no meaningful primary key, so they go by insertion number, and do
        // so whatever the direction of the sort.
        if (x.objectID->isTemporaryID() || y.objectID->isTemporaryID()) {
            return x.sequence < y.sequence;
        }
        // With a descending first sort, key 9 comes before key 5 among equal objects; with an
        // ascending one, or none, after it.
        return descending ? x.objectID->primaryKey() > y.objectID->primaryKey()
                          : x.objectID->primaryKey() < y.objectID->primaryKey();
    }
};

// Relationship hints that leave more candidates than this are served by walking the sort
// attribute's index instead.
constexpr int64_t kIndexWalkThreshold = 1024;

struct FetchPlan {
    std::shared_ptr<NSEntityDescription> entity;
    const std::vector<std::string>* names = nullptr; // kept by the model
    const std::vector<std::string>& entityNames() const { return *names; }
    bool fetches(const NSEntityDescription& entity) const {
        return std::find(names->begin(), names->end(), entity.name()) != names->end();
    }
    std::vector<CandidateSort> sqlSorts;
    // Stays true when there are no sort descriptors: the store then lists by primary key, which is
    // the order the context would choose itself.
    bool sqlSortable = true;
};

std::expected<FetchPlan, NSError> planFetch(const ContextData& d, const NSFetchRequest& request) {
    FetchPlan plan;
    auto model = modelOf(d);
    plan.entity = model ? model->entityNamed(request.entityName()) : nullptr;
    if (!plan.entity) {
        return std::unexpected(
            makeError(NSPersistentStoreOperationError,
                      fmt::format("Unknown entity {} in a fetch request", request.entityName())));
    }
    plan.names = &plan.entity->fetchedEntityNames(request.includesSubentities());
    for (auto& descriptor : request.sortDescriptors()) {
        // A key with a dot leads through a relationship and is no column of the fetched entity, so
        // it is not looked up as an attribute.
        auto* attribute = descriptor.key.find('.') == std::string::npos
                              ? plan.entity->attributeNamed(descriptor.key)
                              : nullptr;
        if (descriptor.comparator || !attribute || attribute->storedLazily) {
            // One descriptor the store cannot sort by discards them all, including those accepted
            // before it. A list sorted by half of the keys could not be cut at a limit, so the
            // whole sort is done in memory.
            plan.sqlSortable = false;
            plan.sqlSorts.clear();
            break;
        }
        plan.sqlSorts.push_back({attribute, descriptor.ascending});
    }
    return plan;
}

// The predicate's hints in store terms. `usable` is false when a hint makes the store answer
// nothing (it names an unsaved object or one of another store); `complete` tells whether every
// hint became a store condition.
struct StoreHints {
    std::vector<CandidateHint> hints;
    bool usable = true;
    bool complete = true;
    bool matchesText = false; // a "contains" condition narrows the candidates in SQL
};

// The store's backend with the fetch's cancellation check installed, under the store lock.
class StoreAccess {
public:
    StoreAccess(const ContextData& d, const std::shared_ptr<NSPersistentStore>& store,
                const std::function<bool()>& check)
        : _lock(d.coordinator->storeLock()), _backend(store->backend()), _checked(static_cast<bool>(check)) {
        // The check is installed for the life of this object only. The destructor body removes it
        // before the members are destroyed, hence still under the store lock, and the next user of
        // the backend does not inherit it.
        if (_checked) {
            _backend.setCancellationCheck(check);
        }
    }
    ~StoreAccess() {
        if (_checked) {
            _backend.setCancellationCheck({});
        }
    }
    StoreAccess(const StoreAccess&) = delete;
    StoreAccess& operator=(const StoreAccess&) = delete;
    StoreBackend* operator->() { return &_backend; }

private:
    // Declared first so that it is taken before the backend is touched and released after
    // everything else.
    std::lock_guard<std::recursive_mutex> _lock;
    StoreBackend& _backend;
    bool _checked;
};

NSError cancelledFetchError() {
    return makeError(NSUserCancelledError, "The fetch was cancelled");
}

StoreHints hintsForStore(const ContextData& d, const FetchPlan& plan, const NSPredicate* predicate,
                         const std::shared_ptr<NSPersistentStore>& store) {
    StoreHints result;
    if (!predicate) {
        return result;
    }
    auto model = modelOf(d);
    for (auto& hint : predicate->hints()) {
        if (hint.comparison) {
            CandidateHint candidate;
            candidate.kind = CandidateHint::Kind::Compare;
            candidate.comparison = *hint.comparison;
            if (hint.key.empty()) {
                // Objects of this store are in no order with an object of another.
                auto target = hint.value.object<NSManagedObjectID>();
                // The condition compares the object itself. An unsaved target or one of another
                // store matches nothing here, so the store as a whole can be skipped.
                if (!target || target->isTemporaryID() || target->storeIdentifier() != store->identifier()) {
                    result.usable = false;
                    continue;
                }
                candidate.target = target->primaryKey();
            } else if (auto* attribute = plan.entity->attributeNamed(hint.key);
                       attribute && !attribute->storedLazily && !hint.value.isNil()) {
                candidate.attribute = attribute;
                candidate.value = coerce(*attribute, hint.value);
            } else {
                // The condition is left to the predicate: the candidates are then a superset, and
                // the incomplete mark keeps the caller from trusting the store's list, count or
                // limit.
                result.complete = false;
                continue;
            }
            result.hints.push_back(std::move(candidate));
            continue;
        }
        if (hint.contains) {
            auto* attribute = plan.entity->attributeNamed(hint.key);
            auto text = hint.value.string();
            // Only text held in an ordinary string column can be searched by the store. The needle
            // is folded once here, with the predicate's own options.
            if (attribute && attribute->type == NSAttributeType::String && !attribute->storedLazily && text) {
                CandidateHint candidate;
                candidate.kind = CandidateHint::Kind::Contains;
                candidate.attribute = attribute;
                candidate.options = hint.options;
                candidate.folded =
                    NSString::foldedStringForSearch(*text, static_cast<NSStringCompareOptions>(hint.options));
                result.hints.push_back(std::move(candidate));
                result.matchesText = true;
            } else {
                result.complete = false;
            }
            continue;
        }
        if (auto* attribute = plan.entity->attributeNamed(hint.key)) {
            // A nil value asks for the objects without one (IS NULL in SQL).
            if (attribute->indexed && !attribute->storedLazily) {
                CandidateHint candidate;
                candidate.kind = CandidateHint::Kind::Attribute;
                candidate.attribute = attribute;
                candidate.value = coerce(*attribute, hint.value);
                result.hints.push_back(std::move(candidate));
            } else {
                result.complete = false;
            }
            continue;
        }
        auto* relationship = plan.entity->relationshipNamed(hint.key);
        // To-many conditions and comparisons with nil are not turned into link conditions.
        if (!relationship || relationship->toMany || hint.value.isNil()) {
            result.complete = false;
            continue;
        }
        IDPtr target = hint.value.object<NSManagedObjectID>();
        if (!target) {
            if (auto object = hint.value.object<NSManagedObject>()) {
                target = object->objectID();
            }
        }
        if (!target) {
            result.complete = false;
            continue;
        }
        // The predicate may have been built with a temporary ID before its object was saved; the
        // alias turns it into the stored one. If it is still temporary, no row can point at it.
        target = resolveAlias(d, target);
        if (target->isTemporaryID() || target->storeIdentifier() != store->identifier()) {
            result.usable = false;
            continue;
        }
        CandidateHint candidate;
        candidate.kind = CandidateHint::Kind::Link;
        candidate.link = storageForRelationship(*model, *relationship);
        candidate.target = target->primaryKey();
        result.hints.push_back(std::move(candidate));
    }
    return result;
}

// The context's own changed objects of the fetched entities that the predicate accepts.
std::vector<ObjectPtr> pendingMatches(NSManagedObjectContext& context, const FetchPlan& plan,
                                      const NSFetchRequest& request) {
    auto& d = D(context);
    std::vector<ObjectPtr> result;
    std::vector<ObjectPtr> candidates;
    for (auto& [raw, object] : d.changed) {
        auto& o = O(*object);
        if (o.deleted || o.detached || !plan.fetches(*o.entity)) {
            continue;
        }
        // Objects not saved yet appear only if the request asks for pending changes. Changed
        // stored objects are always judged here, by their values as they now are.
        if (o.inserted && !request.includesPendingChanges()) {
            continue;
        }
        candidates.push_back(object);
    }
    // The candidates were gathered first because testing a predicate may load objects, and their
    // hooks could change the map being walked.
    for (auto& object : candidates) {
        if (!request.predicate() || request.predicate()->evaluateWithObject(*object)) {
            result.push_back(object);
        }
    }
    return result;
}

// Whether the context holds unsaved changes to objects of the fetched entities.
bool changedAmong(const ContextData& d, const FetchPlan& plan) {
    for (auto& [raw, object] : d.changed) {
        // Inserted, updated and deleted objects all count. Each could make the store's answer
        // differ from the context's view: a row not there yet, one that no longer matches, or one
        // that is still listed though deleted here.
        if (plan.fetches(*O(*object).entity)) {
            return true;
        }
    }
    return false;
}

// The registered object of a candidate when it already holds what the store has: loaded, not
// changed here, and at the stored version the candidate read found. Its row would change nothing
// (materialize keeps an unchanged object of the same version as it is), so it is not read again.
// A fetch of every attribute (`partialFetch` false) reads the row of an object loaded in part.
ObjectPtr heldAsStored(const ContextData& d, const IDPtr& objectID, int64_t storedVersion,
                       bool partialFetch) {
    // A negative version matches no object, so the row is read.
    if (!objectID || storedVersion < 0) {
        return nullptr;
    }
    auto object = registeredObject(d, objectID);
    if (!object) {
        return nullptr;
    }
    auto& o = O(*object);
    if (!o.loaded || o.missing || o.inserted || o.deleted || o.detached || o.hasValueChanges() ||
        o.version != storedVersion || (o.fetchedOnly && !partialFetch)) {
        return nullptr;
    }
    return object;
}

// Brings a stored object into the context with the row just read: a new object, a fault filled
// in, or an unchanged object brought up to date. `fetchedOnly`: the row is partial, holding only
// these attributes.
ObjectPtr materialize(NSManagedObjectContext& context, const std::shared_ptr<NSPersistentStore>& store,
                      const IDPtr& objectID, StoredRow&& row,
                      const std::shared_ptr<const std::vector<bool>>& fetchedOnly = nullptr) {
    auto object = objectForID(context, objectID);
    if (!object) {
        return nullptr;
    }
    auto& o = O(*object);
    // An object with unsaved work keeps the values and the version it was loaded with. Taking the
    // newer version here would hide from the next save that somebody else has changed the row.
    if (o.hasValueChanges() || o.deleted || o.inserted) {
        return object;
    }
    if (!o.loaded) {
        // A fault takes the row as it came, partial or whole, and hears awakeFromFetch as it would
        // after an ordinary load.
        applyRow(context, *object, store, std::move(row), fetchedOnly);
        ContextAccess::awakeFromFetch(*object);
        return object;
    }
    if (o.version == row.version && !o.missing) {
        // The same stored state: a whole row completes an object loaded in part; a partial row
        // adds nothing to what is loaded.
        if (o.fetchedOnly && !fetchedOnly) {
            applyRow(context, *object, store, std::move(row));
        }
        return object;
    }
    if (fetchedOnly && !o.fetchedOnly) {
        // A newer partial row would leave attributes this object has loaded unread, and changes
        // to them unannounced: it takes its whole row instead.
        if (auto whole = storedRowOf(context, o)) {
            applyNewerRow(context, *object, store, std::move(*whole), nullptr);
            return object;
        }
    }
    // Reached when the row is newer or the object had been found missing. The mask is passed on,
    // so the object afterwards knows which attributes the row did not carry.
    applyNewerRow(context, *object, store, std::move(row), fetchedOnly);
    return object;
}

// Whether the object holds the stored state the store listed it in (`version`), with nothing
// changed here: what the store's conditions and order judged.
bool listedState(const NSManagedObject& object, int64_t version) {
    const auto& o = O(object);
    return version >= 0 && o.loaded && !o.missing && o.version == version && !o.hasValueChanges() &&
           !o.deleted && !o.inserted;
}

// The attributes a request names, for each entity it fetches (no entry: every attribute), and
// their names for the store; none when the request names no properties.
struct FetchedProperties {
    std::unordered_map<std::string, std::shared_ptr<const std::vector<bool>>> byEntity;
    std::vector<std::string> names; // sorted
    bool partial = false;

    const std::shared_ptr<const std::vector<bool>>& of(const std::string& entity) const {
        // One shared null stands for "every attribute", which lets the function return a reference
        // in both cases.
        static const std::shared_ptr<const std::vector<bool>> all;
        auto found = byEntity.find(entity);
        return found == byEntity.end() ? all : found->second;
    }
};

FetchedProperties fetchedProperties(const ContextData& d, const FetchPlan& plan,
                                    const NSFetchRequest& request) {
    FetchedProperties result;
    if (request.propertiesToFetch().empty()) {
        return result;
    }
    auto model = modelOf(d);
    std::set<std::string> names;
    for (auto& entityName : plan.entityNames()) {
        auto entity = model ? model->entityNamed(entityName) : nullptr;
        if (!entity) {
            continue;
        }
        // One flag per attribute, addressed by the attribute's index in this entity. Every fetched
        // entity gets its own mask, since a subentity can have more attributes.
        auto mask = std::make_shared<std::vector<bool>>(entity->attributeCount(), false);
        // The sort keys too: the context may sort by them.
        std::vector<std::string> wanted = request.propertiesToFetch();
        for (auto& descriptor : request.sortDescriptors()) {
            wanted.push_back(descriptor.key);
        }
        for (auto& name : wanted) {
            auto* attribute = entity->attributeNamed(name);
            if (attribute && !attribute->storedLazily && attribute->index < mask->size()) {
                (*mask)[attribute->index] = true;
                names.insert(name);
            }
        }
        // An entity whose attributes are all named needs no mask. With attributes a, b and c, a
        // request for a and b sorted by c marks all three, and its objects are loaded whole.
        // Lazily stored attributes do not count, as no row carries them.
        bool every = true;
        for (auto* attribute : entity->attributes()) {
            every = every && (attribute->storedLazily || (*mask)[attribute->index]);
        }
        if (!every) {
            result.byEntity.emplace(entityName, std::move(mask));
        }
    }
    // When every entity's attributes are all named, the rows are whole.
    result.partial = !result.byEntity.empty();
    if (result.partial) {
        result.names.assign(names.begin(), names.end());
    }
    return result;
}

} // namespace

std::expected<std::vector<std::shared_ptr<NSManagedObject>>, NSError>
NSManagedObjectContext::executeFetchRequest(const NSFetchRequest& request) {
    auto& d = *_d;
    if (!d.coordinator || !selfOf(*this)) {
        return std::unexpected(makeError(NSPersistentStoreOperationError, "The context has no coordinator"));
    }
    auto plan = planFetch(d, request);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    auto model = modelOf(d);
    const FetchedProperties fetched = fetchedProperties(d, *plan, request);
    const std::vector<std::string>* attributeNames = fetched.partial ? &fetched.names : nullptr;
    IDOrder order{d.coordinator->persistentStores(),
                  !request.sortDescriptors().empty() && !request.sortDescriptors().front().ascending};
    const NSUInteger limit = request.fetchLimit();
    // Offset and limit together, as the skipped objects have to be found first: offset 20 and
    // limit 10 need 30. Each store must supply that many, since which store holds the first ones
    // shows only after all are sorted. Zero stands for no limit.
    const NSUInteger wanted = limit ? request.fetchOffset() + limit : 0;
    const auto& predicate = request.predicate();
    const auto& check = request.cancellationCheck();
    auto cancelled = [&] { return check && check(); };

    // Changed objects are judged before the stores are asked, by their unsaved values. The
    // candidate loop below then passes over the same objects when a store lists them by their old
    // values.
    std::vector<ObjectPtr> matches = pendingMatches(*this, *plan, request);
    // Whether the matches are in the fetch's order as they come: the pages of one store and
    // nothing pending.
    bool storeOrder = matches.empty();
    int orderedStores = 0;
    const std::vector<std::shared_ptr<NSPersistentStore>>& stores =
        request.affectedStores().empty() ? order.stores : request.affectedStores();
    for (auto& store : stores) {
        if (cancelled()) {
            return std::unexpected(cancelledFetchError());
        }
        auto hints = hintsForStore(d, *plan, predicate.get(), store);
        if (!hints.usable) {
            continue;
        }
        // One indexed sort and a limit: walk the attribute's index page by page and stop early,
        // unless a relationship hint narrows the candidates to a few anyway.
        bool walkIndex = plan->sqlSortable && wanted && plan->sqlSorts.size() == 1 &&
                         plan->sqlSorts.front().attribute->indexed;
        // The objects of a link the store keeps in sort order (a folder's notes by date) are
        // listed from there, a page read: walking the index of every object would pass the
        // others first, however many they are.
        if (walkIndex) {
            StoreAccess backend(d, store, check);
            for (auto& hint : hints.hints)
                walkIndex = walkIndex && !backend->servesInSortOrder(hint);
        }
        // A text condition is tested in the same SQL while the index is walked, so a page stops
        // after enough matches; counting first would read every candidate's text once more,
        // unless the store answers the text from its substring index: then a rare text's few
        // matches are counted, and listed, without visiting the other objects.
        bool textFromIndex = false;
        if (walkIndex && hints.matchesText) {
            StoreAccess backend(d, store, check);
            for (auto& hint : hints.hints)
                textFromIndex = textFromIndex || backend->servesFromSubstringIndex(hint);
        }
        if (walkIndex && !hints.hints.empty() && (!hints.matchesText || textFromIndex)) {
            StoreAccess backend(d, store, check);
            // Counting stops one past the threshold, which is enough to decide: with 300
            // candidates the hints are used, while 1025 means there are more than 1024 and the
            // index is walked.
            auto few = backend->count(plan->entityNames(), hints.hints, kIndexWalkThreshold + 1);
            if (!few) {
                return std::unexpected(few.error());
            }
            walkIndex = *few > kIndexWalkThreshold;
        }
        // An entry of a page read with its rows: one the page was told is held comes without its
        // row and is the next of `held`, in the page's order; the others are made from their rows.
        auto pageObject = [&](const StoredRef& ref, std::optional<StoredRow>& row,
                              const std::vector<ObjectPtr>& held, size_t& nextHeld) -> ObjectPtr {
            if (!row) {
                // Held objects were collected by the callback in the order of the page, so taking
                // them one after another pairs each with its entry. Every entry without a row must
                // consume exactly one, or all later ones would shift.
                return held[nextHeld++];
            }
            auto objectID = makeID(d, store, ref);
            return objectID ? materialize(*this, store, objectID, std::move(*row), fetched.of(row->entity))
                            : nullptr;
        };
        // The store's order is the fetch's order and its conditions are the whole predicate: when
        // nothing of these entities is pending here, the store can stop after the wanted rows.
        const bool storeLimits = !walkIndex && plan->sqlSortable && wanted && hints.complete &&
                                 (!predicate || predicate->hintsAreExact()) && !changedAmong(d, *plan);
        if (storeLimits) {
            const size_t matchesBefore = matches.size();
            // One statement answers the wanted objects with their rows, in the fetch's order. The
            // store's conditions are the whole predicate and nothing here is pending, so the
            // objects need no test of their own.
            // Objects held as stored come without their rows.
            std::expected<std::vector<std::pair<StoredRef, std::optional<StoredRow>>>, NSError> page;
            std::vector<ObjectPtr> held;
            {
                StoreAccess backend(d, store, check);
                page = backend->candidateRows(
                    plan->entityNames(), hints.hints, plan->sqlSorts, static_cast<int64_t>(wanted), *model,
                    [&](const StoredRef& ref) {
                        auto object = heldAsStored(d, makeID(d, store, ref), ref.version, fetched.partial);
                        if (!object) {
                            return false;
                        }
                        // Answering true tells the store that the row is not needed, and promises
                        // an entry in `held` for it.
                        held.push_back(std::move(object)); // the page lists them in this order
                        return true;
                    },
                    attributeNames);
            }
            if (!page) {
                return std::unexpected(page.error());
            }
            size_t nextHeld = 0;
            for (auto& [ref, row] : *page) {
                if (auto object = pageObject(ref, row, held, nextHeld)) {
                    matches.push_back(std::move(object));
                }
            }
            // Only stores that gave something count. One such store leaves the order as it is;
            // with two or more the lists have to be sorted together at the end.
            if (matches.size() > matchesBefore) {
                ++orderedStores;
            }
            continue;
        }
        // The store applied every hint, and ordered its list as the fetch orders: an object found
        // in the state the store judged (the version it listed, nothing changed here) is tested
        // only for what the hints leave unsaid, and keeps its place. One whose row a writer
        // changed between the list and the read of its row is tested whole and sorted here.
        const bool storeApplied = hints.complete;
        bool storeOrdered = plan->sqlSortable;
        const size_t matchesBefore = matches.size();
        NSUInteger found = 0;
        int64_t offset = 0;
        // Each page comes with its rows, in one statement: a page of what is still wanted reads no
        // row for nothing when every candidate matches; a page that falls short grows.
        int64_t pageSize = std::max<int64_t>(16, static_cast<int64_t>(wanted));
        // Sorted in SQL with a limit: the store answers a page at a time, the limit applied there.
        const bool pageInStore = !walkIndex && plan->sqlSortable && wanted;
        const bool paged = walkIndex || pageInStore;
        bool more = true;
        for (bool first = true; more; first = false) {
            if (!first && cancelled()) {
                return std::unexpected(cancelledFetchError());
            }
            // The candidates that come without their rows, in the page's order: held as stored,
            // or null for one judged with its unsaved values above.
            std::vector<ObjectPtr> taken;
            int64_t listed = 0;
            std::expected<std::vector<std::pair<StoredRef, std::optional<StoredRow>>>, NSError> page;
            {
                StoreAccess backend(d, store, check);
                page = backend->candidateRows(
                    plan->entityNames(), hints.hints, plan->sqlSorts, paged ? pageSize : 0, *model,
                    [&](const StoredRef& ref) {
                        auto objectID = makeID(d, store, ref);
                        if (objectID) {
                            if (auto registered = registeredObject(d, objectID)) {
                                auto& o = O(*registered);
                                // pendingMatches has judged this object already, so its stored row
                                // must neither be read nor tested. The null pushed below keeps
                                // `taken` in step with the page, and the loop skips it.
                                if (o.hasValueChanges() || o.deleted) {
                                    objectID = nullptr;
                                }
                            }
                        }
                        if (!objectID) {
                            taken.push_back(nullptr);
                            return true;
                        }
                        auto held = heldAsStored(d, objectID, ref.version, fetched.partial);
                        if (!held) {
                            return false;
                        }
                        taken.push_back(std::move(held));
                        return true;
                    },
                    attributeNames, offset, walkIndex, &listed);
            }
            if (!page) {
                return std::unexpected(page.error());
            }
            // A page that came back full may have more behind it. This has to be worked out before
            // pageSize is raised for the next round.
            more = paged && listed == pageSize;
            // Advances by what the store listed, not by what matched, since the next page begins
            // after all entries looked at.
            offset += listed;
            pageSize = std::min<int64_t>(pageSize * 4, 4096);
            size_t nextTaken = 0;
            for (auto& [ref, row] : *page) {
                auto object = pageObject(ref, row, taken, nextTaken);
                if (!object) {
                    continue;
                }
                const bool asListed = listedState(*object, ref.version);
                if (predicate && !(storeApplied && asListed ? predicate->evaluateBeyondHints(*object)
                                                            : predicate->evaluateWithObject(*object))) {
                    continue;
                }
                // One object that is no longer in the listed state is enough to give up the
                // store's order, as its sort values may have changed too. The whole result is then
                // sorted at the end.
                storeOrdered = storeOrdered && asListed;
                matches.push_back(std::move(object));
                if (plan->sqlSortable && wanted && ++found >= wanted) {
                    more = false; // the store's order is the fetch's order: the rest cannot come first
                    break;
                }
            }
        }
        // Reached after the last page of a store. A store whose order could not be kept forces the
        // final sort even if it is the only one.
        if (!storeOrdered) {
            storeOrder = false;
        } else if (matches.size() > matchesBefore) {
            ++orderedStores;
        }
    }

    const auto& descriptors = request.sortDescriptors();
    if (!storeOrder || orderedStores > 1) {
        // Ties are settled by store, key or insertion order, so the same objects come out in the
        // same order each time and pages cut by offset and limit fit together.
        std::stable_sort(matches.begin(), matches.end(), [&](const ObjectPtr& a, const ObjectPtr& b) {
            auto result = NSCompareObjectsUsingDescriptors(*a, *b, descriptors);
            if (result != NSComparisonResult::OrderedSame) {
                return result == NSComparisonResult::OrderedAscending;
            }
            return order.less(*a, *b);
        });
    }
    // Held to the number of matches, so an offset past the end gives an empty result. With 12
    // matches, offset 10 and limit 5 the last two are returned.
    const size_t offset = std::min<size_t>(request.fetchOffset(), matches.size());
    matches.erase(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(offset));
    if (limit && matches.size() > limit) {
        matches.resize(limit);
    }
    return matches;
}

std::expected<void, NSError> NSManagedObjectContext::enumerateFetchRequest(
    const NSFetchRequest& request, size_t batchSize,
    const std::function<bool(std::vector<std::shared_ptr<NSManagedObject>>&)>& block) {
    auto& d = *_d;
    if (!d.coordinator || !selfOf(*this)) {
        return std::unexpected(makeError(NSPersistentStoreOperationError, "The context has no coordinator"));
    }
    // A batch size of zero would leave the loops below standing still, so it is raised to one.
    batchSize = std::max<size_t>(batchSize, 1);
    auto plan = planFetch(d, request);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    const auto& predicate = request.predicate();
    const auto& stores =
        request.affectedStores().empty() ? d.coordinator->persistentStores() : request.affectedStores();
    std::optional<StoreHints> hints;
    // The store answers the whole fetch in its order when it has its conditions and nothing here
    // is pending: then it lists the objects first and their rows are read a batch at a time.
    if (plan->sqlSortable && stores.size() == 1 && !request.fetchOffset() && !request.fetchLimit() &&
        (!predicate || predicate->hintsAreExact()) && !changedAmong(d, *plan) &&
        pendingMatches(*this, *plan, request).empty()) {
        auto found = hintsForStore(d, *plan, predicate.get(), stores.front());
        if (found.complete && found.usable)
            hints = std::move(found);
    }
    if (!hints) {
        // The general way: everything is fetched at once and handed out in slices. It covers
        // several stores, limits, pending changes and predicates the store cannot answer alone.
        auto objects = executeFetchRequest(request);
        if (!objects) {
            return std::unexpected(objects.error());
        }
        for (size_t start = 0; start < objects->size(); start += batchSize) {
            std::vector<std::shared_ptr<NSManagedObject>> batch(
                objects->begin() + static_cast<std::ptrdiff_t>(start),
                objects->begin() + static_cast<std::ptrdiff_t>(std::min(objects->size(), start + batchSize)));
            if (!block(batch)) {
                break;
            }
        }
        return {};
    }
    const auto& store = stores.front();
    const auto& check = request.cancellationCheck();
    auto model = modelOf(d);
    const FetchedProperties fetched = fetchedProperties(d, *plan, request);
    const std::vector<std::string>* attributeNames = fetched.partial ? &fetched.names : nullptr;
    // Hands one batch of listed objects to the block, reading the rows of those not held as
    // stored; false when the block asked to stop.
    auto deliver = [&](std::span<const StoredRef> refs) -> std::expected<bool, NSError> {
        // Keeps the listed order, with a null object where a row has to be read. The rows come
        // back keyed by primary key, so the order must be restored from here.
        std::vector<std::pair<IDPtr, ObjectPtr>> slots;
        std::vector<int64_t> pks;
        for (const auto& ref : refs) {
            auto objectID = makeID(d, store, ref);
            if (!objectID) {
                continue;
            }
            auto held = heldAsStored(d, objectID, ref.version, fetched.partial);
            if (!held) {
                pks.push_back(ref.pk);
            }
            slots.emplace_back(std::move(objectID), std::move(held));
        }
        std::expected<std::map<int64_t, StoredRow>, NSError> rows;
        // When every object of the batch is held as stored, nothing is read. The default-made
        // result then holds an empty map and passes the error test below.
        if (!pks.empty()) {
            StoreAccess backend(d, store, check);
            rows = backend->loadRows(pks, *model, plan->entityNames(), attributeNames);
        }
        if (!rows) {
            return std::unexpected(rows.error());
        }
        std::vector<std::shared_ptr<NSManagedObject>> batch;
        batch.reserve(slots.size());
        for (auto& [objectID, held] : slots) {
            ObjectPtr object = held;
            if (!object) {
                auto row = rows->find(objectID->primaryKey());
                if (row == rows->end()) {
                    continue; // deleted meanwhile
                }
                object = materialize(*this, store, objectID, std::move(row->second),
                                     fetched.of(row->second.entity));
            }
            if (object) {
                batch.push_back(std::move(object));
            }
        }
        // The store lock is not held while the block runs, so the block may take its time. The
        // batch can be smaller than asked for, even empty, when listed rows were deleted before
        // they were read.
        return block(batch);
    };
    // Without sorts the store's order is the pk's, so the list itself is read a page at a time,
    // each page after the last pk of the one before: what is held stays a page, however many
    // objects the store has. A sorted fetch lists every object first, then reads them in batches.
    const bool paged = plan->sqlSorts.empty();
    auto pageHints = hints->hints;
    if (paged) {
        CandidateHint after;
        after.kind = CandidateHint::Kind::AfterPk;
        // This condition must stay the last in the list, because the end of each round moves it on
        // through back().
        pageHints.push_back(std::move(after));
    }
    // What is listed is kept compactly (a sorted fetch holds every match at once): the entity as
    // its place among the few names listed.
    struct Listed {
        int64_t pk;
        int64_t version;
        size_t entity;
    };
    std::vector<std::string> entities;
    std::vector<Listed> listed;
    auto keep = [&](int64_t pk, const std::string& entity, int64_t version) {
        // A linear search, as the list holds only the names of the fetched entities that turned
        // up. Each listed object then needs a small index instead of a string of its own.
        auto known = std::find(entities.begin(), entities.end(), entity);
        if (known == entities.end()) {
            known = entities.insert(known, entity);
        }
        listed.push_back(Listed{pk, version, static_cast<size_t>(known - entities.begin())});
    };
    for (;;) {
        listed.clear();
        std::expected<void, NSError> read;
        {
            StoreAccess backend(d, store, check);
            // The scope ends before the objects are delivered, so other threads can use the store
            // between a list and its batches.
            read = paged ? backend->visitCandidates(plan->entityNames(), pageHints, plan->sqlSorts, keep,
                                                    static_cast<int64_t>(batchSize))
                         : backend->visitCandidates(plan->entityNames(), hints->hints, plan->sqlSorts, keep);
        }
        if (!read) {
            return std::unexpected(read.error());
        }
        std::vector<StoredRef> refs;
        for (size_t start = 0; start < listed.size(); start += batchSize) {
            refs.clear();
            for (size_t i = start; i < std::min(listed.size(), start + batchSize); ++i) {
                refs.push_back(StoredRef{listed[i].pk, entities[listed[i].entity], listed[i].version});
            }
            auto more = deliver(refs);
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                return {};
            }
        }
        // A short page is the last one. With a batch size of 100, 250 objects come as 100, 100 and
        // 50; 200 objects need a third, empty page to find the end. A sorted fetch has listed
        // everything in its single round.
        if (!paged || listed.size() < batchSize) {
            return {};
        }
        // Continues after the last key seen rather than at an offset, so rows deleted from earlier
        // pages in the meantime do not shift the next page.
        pageHints.back().target = listed.back().pk;
    }
}

std::expected<NSUInteger, NSError>
NSManagedObjectContext::countForFetchRequest(const NSFetchRequest& request) {
    auto& d = *_d;
    if (!d.coordinator) {
        return std::unexpected(makeError(NSPersistentStoreOperationError, "The context has no coordinator"));
    }
    auto plan = planFetch(d, request);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    const auto& predicate = request.predicate();
    // The store can count alone only if its conditions are the whole predicate and nothing of
    // these entities is changed here; otherwise its number would differ from what a fetch returns.
    bool storeCanCount = (!predicate || predicate->hintsAreExact()) && !changedAmong(d, *plan);
    if (storeCanCount) {
        int64_t total = 0;
        auto stores =
            request.affectedStores().empty() ? d.coordinator->persistentStores() : request.affectedStores();
        for (auto& store : stores) {
            auto hints = hintsForStore(d, *plan, predicate.get(), store);
            // One store that cannot apply every condition discards the whole count, totals
            // included, and the objects are fetched instead.
            if (!hints.complete) {
                storeCanCount = false;
                break;
            }
            if (!hints.usable) {
                continue;
            }
            std::lock_guard lock(d.coordinator->storeLock());
            auto count = store->backend().count(plan->entityNames(), hints.hints);
            if (!count) {
                return std::unexpected(count.error());
            }
            total += *count;
        }
        if (storeCanCount) {
            NSUInteger result = static_cast<NSUInteger>(total);
            // The offset is taken off before the limit applies: 25 matches with offset 10 and
            // limit 20 give 15, and an offset of 30 gives 0. The test also keeps the unsigned
            // subtraction from wrapping.
            result = result > request.fetchOffset() ? result - request.fetchOffset() : 0;
            return request.fetchLimit() ? std::min(result, request.fetchLimit()) : result;
        }
    }
    auto objects = executeFetchRequest(request);
    if (!objects) {
        return std::unexpected(objects.error());
    }
    // Offset and limit have been applied by the fetch already and must not be applied again.
    return static_cast<NSUInteger>(objects->size());
}

// ---------------------------------------------------------------------------------------------
// Saving
// ---------------------------------------------------------------------------------------------

namespace {

using StoreOf = std::unordered_map<const NSManagedObject*, std::shared_ptr<NSPersistentStore>>;

std::shared_ptr<NSPersistentStore> storeOfID(const ContextData& d, const IDPtr& objectID) {
    // A temporary ID belongs to no store yet; the store chosen for such an object is found in the
    // map made by assignStores.
    if (!objectID || objectID->isTemporaryID() || !d.coordinator) {
        return nullptr;
    }
    return d.coordinator->persistentStoreForIdentifier(objectID->storeIdentifier());
}

// Every relationship target of an object as it stands.
std::vector<IDPtr> relatedIDs(NSManagedObjectContext& context, NSManagedObject& object) {
    std::vector<IDPtr> result;
    auto& o = O(object);
    for (auto* relationship : o.entity->relationships()) {
        if (relationship->toMany) {
            // Reads every to-many list that is not loaded, which is why stored objects with
            // changes go through newlyRelatedIDs instead.
            auto& list = currentToMany(&context, object, *relationship);
            result.insert(result.end(), list.begin(), list.end());
        } else if (auto target = currentToOne(&context, object, *relationship)) {
            result.push_back(target);
        }
    }
    return result;
}

// The targets an object's unsaved changes relate it to (every target for an inserted object):
// what it held when it was loaded is in its store already. Lists that were never loaded are not
// read for it.
std::vector<IDPtr> newlyRelatedIDs(NSManagedObjectContext& context, NSManagedObject& object) {
    auto& o = O(object);
    if (o.inserted) {
        return relatedIDs(context, object);
    }
    // A changed fault gets its stored values (and version) now, as the save compares versions.
    ensureLoaded(context, object);
    std::vector<IDPtr> result;
    for (auto& [key, target] : o.changedToOne) {
        if (target) {
            result.push_back(target);
        }
    }
    for (auto& [key, list] : o.changedToMany) {
        result.insert(result.end(), list.begin(), list.end());
    }
    for (auto& [key, delta] : o.toManyDeltas) {
        result.insert(result.end(), delta.added.begin(), delta.added.end());
    }
    return result;
}

// Chooses the store of each inserted object: its assignment, else the store of an object it is
// related to, else the first store.
std::expected<StoreOf, NSError> assignStores(NSManagedObjectContext& context,
                                             const std::vector<ObjectPtr>& inserted) {
    auto& d = D(context);
    StoreOf stores;
    auto all = d.coordinator->persistentStores();
    if (all.empty()) {
        return std::unexpected(
            makeError(NSPersistentStoreSaveError, "The coordinator has no persistent stores"));
    }
    auto alive = [&](const std::shared_ptr<NSPersistentStore>& store) {
        // An assigned store may have been taken out of the coordinator since; only one that is
        // still listed counts.
        return store && std::find(all.begin(), all.end(), store) != all.end();
    };
    for (auto& object : inserted) {
        auto& o = O(*object);
        if (!o.objectID->isTemporaryID()) {
            stores[object.get()] = storeOfID(d, o.objectID); // reserved by obtainPermanentIDs
        } else if (auto assigned = o.assignedStore.lock(); alive(assigned)) {
            stores[object.get()] = assigned;
        }
    }
    bool progress = true;
    // Repeats until a round places nobody. If A is related to B, and B to C, which is assigned to
    // S2, the first round working in the order A, B, C places B and the second places A. Each
    // further round needs at least one object placed, so the loop ends.
    while (progress) {
        progress = false;
        for (auto& object : inserted) {
            if (stores.contains(object.get())) {
                continue;
            }
            for (auto& targetID : relatedIDs(context, *object)) {
                std::shared_ptr<NSPersistentStore> store = storeOfID(d, targetID);
                if (!store) {
                    if (auto target = registeredObject(d, targetID);
                        target && stores.contains(target.get())) {
                        store = stores[target.get()];
                    }
                }
                if (store) {
                    stores[object.get()] = store;
                    progress = true;
                    break;
                }
            }
        }
    }
    for (auto& object : inserted) {
        if (!stores.contains(object.get())) {
            // Objects with no link to a placed one go to the coordinator's first store.
            stores[object.get()] = all.front();
        }
    }
    return stores;
}

std::expected<void, NSError> validateObjects(NSManagedObjectContext& context,
                                             const std::vector<ObjectPtr>& inserted,
                                             const std::vector<ObjectPtr>& updated,
                                             const std::vector<ObjectPtr>& deleted) {
    auto fail = [](int64_t code, const std::string& text,
                   const ObjectPtr& object) -> std::expected<void, NSError> {
        return std::unexpected(
            makeError(code, text, NSDictionary{{NSAffectedObjectsErrorKey, NSAny(object->objectID())}}));
    };
    auto check = [&](const ObjectPtr& object, bool whole) -> std::expected<void, NSError> {
        auto& o = O(*object);
        for (auto* attribute : o.entity->attributes()) {
            // An inserted object is tested in full, an updated one only where it was changed.
            // Stored properties the user did not touch are neither loaded for the test nor able to
            // stop the save.
            if (!whole && !o.changedAttributes.contains(attribute->name)) {
                continue;
            }
            // Read where the object holds it: a large value is checked, not copied.
            const NSAny& value = currentAttributeInPlace(&context, *object, *attribute);
            if (!valueFitsType(*attribute, value)) {
                return fail(NSManagedObjectValidationError,
                            fmt::format("{}.{} holds a value of the wrong type ({})", o.entity->name(),
                                        attribute->name, value.description()),
                            object);
            }
            if (!attribute->optional && value.isNil()) {
                return fail(NSValidationMissingMandatoryPropertyError,
                            fmt::format("{}.{} is required", o.entity->name(), attribute->name), object);
            }
        }
        for (auto* relationship : o.entity->relationships()) {
            // Required relationships are tested only when they are to-one; an empty to-many list
            // passes.
            if (relationship->optional || relationship->toMany ||
                (!whole && !o.changedToOne.contains(relationship->name))) {
                continue;
            }
            if (!currentToOne(&context, *object, *relationship)) {
                return fail(NSValidationMissingMandatoryPropertyError,
                            fmt::format("{}.{} is required", o.entity->name(), relationship->name), object);
            }
        }
        return {};
    };
    for (auto& object : inserted) {
        if (auto result = check(object, true); !result) {
            return result;
        }
    }
    for (auto& object : updated) {
        if (auto result = check(object, false); !result) {
            return result;
        }
    }
    // A change made while a to-many list could not be read rests on that list taken as empty:
    // saved, it would keep members it was meant to drop, or delete an object without applying
    // its rules to the members it never saw.
    for (const auto* objects : {&updated, &deleted}) {
        for (auto& object : *objects) {
            // A deleted object is refused for any unreadable list, an updated one only when that
            // list was changed.
            auto& o = O(*object);
            for (auto& key : o.unreadableToMany) {
                if (o.deleted || o.changedToMany.contains(key)) {
                    return fail(NSPersistentStoreSaveError,
                                fmt::format("{}.{} could not be read from the store, so the change made "
                                            "to it was not saved",
                                            o.entity->name(), key),
                                object);
                }
            }
        }
    }
    auto& d = D(context);
    for (auto& object : deleted) {
        auto& o = O(*object);
        for (auto* relationship : o.entity->relationships()) {
            if (relationship->deleteRule != NSDeleteRule::Deny) {
                continue;
            }
            std::vector<IDPtr> targets;
            if (relationship->toMany) {
                targets = currentToMany(&context, *object, *relationship);
            } else if (auto target = currentToOne(&context, *object, *relationship)) {
                targets.push_back(target);
            }
            for (auto& targetID : targets) {
                auto target = registeredObject(d, targetID);
                // A related object deleted in the same save does not stand in the way. One that is
                // not registered here cannot have been deleted by this context, so it counts as
                // still held.
                if (!target || !O(*target).deleted) {
                    return fail(NSValidationRelationshipDeniedDeleteError,
                                fmt::format("{}.{} still holds objects, so the object cannot be deleted",
                                            o.entity->name(), relationship->name),
                                object);
                }
            }
        }
    }
    return {};
}

// Whether the object's changes touch what the store keeps for it (changes to the side of a
// relationship that the other side stores are not written for this object).
bool writesStoredValues(const NSManagedObjectModel& model, const ObjectData& o) {
    if (!o.changedAttributes.empty()) {
        return true;
    }
    // A change on the side that stores nothing is written through the partner object, so it must
    // not make this object look modified or raise a conflict. Recorded deltas need no test, as
    // deltaFor makes them only for lists of that kind.
    for (auto& [key, value] : o.changedToOne) {
        auto* relationship = o.entity->relationshipNamed(key);
        if (relationship && storageForRelationship(model, *relationship).isSource) {
            return true;
        }
    }
    for (auto& [key, value] : o.changedToMany) {
        auto* relationship = o.entity->relationshipNamed(key);
        if (!relationship) {
            continue;
        }
        auto storage = storageForRelationship(model, *relationship);
        if (storage.isSource || storage.positions) {
            return true;
        }
    }
    return false;
}

// What a save wrote for one object, applied to the context after the commit.
struct SavedObject {
    ObjectPtr object;
    std::shared_ptr<NSPersistentStore> store;
    int64_t pk = 0;
    std::optional<StoredRow> row;          // re-read before the commit
    bool dropped = false;                  // its changes lost a conflict (rollback policy) or it is gone
    int64_t storedVersion = 0;             // the version in the store when the save began
    bool storedAsLoaded = false;           // the store held the version the object was loaded at
    std::optional<int64_t> writtenVersion; // the version this save gave it
};

} // namespace

namespace {

// --- the phases of a save ---------------------------------------------------------------------

// An ordered to-many list whose positions the save writes.
struct OrderedList {
    std::shared_ptr<NSPersistentStore> store;
    RelationshipStorage storage;
    int64_t ownerPK = 0;
    bool fullRewrite = false;
    // Keyed by the IDs as they stand in the unsaved list, temporary ones included, since objects
    // receive their permanent IDs only after the commit.
    std::unordered_map<IDPtr, int64_t, NSManagedObjectIDHash, NSManagedObjectIDEqual> positionOf;
    std::vector<int64_t> members; // for a full rewrite
};

// What the phases of one save share.
struct SaveState {
    NSManagedObjectContext& context;
    ContextData& d;
    std::vector<ObjectPtr> inserted, updated, deleted;
    StoreOf storeOf; // the store of each inserted object
    std::shared_ptr<NSManagedObjectModel> model;
    std::vector<SavedObject> savedInserted{}, savedUpdated{}, savedDeleted{};
    std::unordered_map<IDPtr, IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual>
        newIDs{}; // temporary -> permanent
    std::map<std::pair<const NSManagedObject*, std::string>, OrderedList> orderedLists{};
    std::vector<std::shared_ptr<NSPersistentStore>> involved{};
    // Points into this same object, so a copy would go on using the map of the original. That is
    // why copying is ruled out below.
    StoreOf* stores = &storeOf;

    SaveState(NSManagedObjectContext& context, ContextData& d, std::vector<ObjectPtr> inserted,
              std::vector<ObjectPtr> updated, std::vector<ObjectPtr> deleted, StoreOf storeOf,
              std::shared_ptr<NSManagedObjectModel> model)
        : context(context), d(d), inserted(std::move(inserted)), updated(std::move(updated)),
          deleted(std::move(deleted)), storeOf(std::move(storeOf)), model(std::move(model)) {}
    SaveState(const SaveState&) = delete;
    SaveState& operator=(const SaveState&) = delete;

    // The phases after the objects are collected, in order; each stops the save when it fails.
    std::expected<void, NSError> checkRelationshipStores();
    std::expected<void, NSError> collectInvolvedStores();
    std::expected<void, NSError> writeToStores();
    std::expected<void, NSError> settleSavedObjects();
};

// willSave may change more objects: every changed object hears it once.
void notifyObjectsWillSave(ContextData& d) {
    std::unordered_set<const NSManagedObject*> told;
    // Rounds go on while hooks are being called, as a hook may change an object that had no
    // changes until then. Each round gathers the objects not told yet into a list of its own,
    // since the hooks can alter the changed map. An object told once is not told again, so the
    // loop ends.
    for (bool more = true; more;) {
        more = false;
        std::vector<ObjectPtr> pending;
        for (auto& [raw, object] : d.changed) {
            if (!told.contains(raw)) {
                pending.push_back(object);
            }
        }
        for (auto& object : pending) {
            told.insert(object.get());
            if (!O(*object).detached) {
                ContextAccess::willSave(*object);
                more = true;
            }
        }
    }
}

// Every relationship target must live in the object's store.
std::expected<void, NSError> SaveState::checkRelationshipStores() {
    auto storeOfObjectID = [&](const IDPtr& objectID) -> std::shared_ptr<NSPersistentStore> {
        if (auto store = storeOfID(d, objectID)) {
            return store;
        }
        // New objects are not in any store yet, so the store chosen for them decides.
        if (auto target = registeredObject(d, objectID); target && stores->contains(target.get())) {
            return (*stores)[target.get()];
        }
        return nullptr;
    };
    for (auto* list : {&inserted, &updated}) {
        for (auto& object : *list) {
            auto own = storeOfObjectID(O(*object).objectID);
            for (auto& targetID : newlyRelatedIDs(context, *object)) {
                auto target = storeOfObjectID(targetID);
                // A target whose store cannot be determined passes. An object that was never
                // saved, for example, gets no primary key later and its link is written as none.
                if (target && own && target != own) {
                    return std::unexpected(makeError(
                        NSManagedObjectExternalRelationshipError,
                        fmt::format("{} is related to an object of another store", object->description()),
                        NSDictionary{{NSAffectedObjectsErrorKey, NSAny(O(*object).objectID)}}));
                }
            }
        }
    }
    return {};
}

// The stores the save writes to.
std::expected<void, NSError> SaveState::collectInvolvedStores() {
    auto involve = [&](const std::shared_ptr<NSPersistentStore>& store) {
        // Each store is entered once, in the order of first use, because every entry gets one
        // transaction.
        if (std::find(involved.begin(), involved.end(), store) == involved.end()) {
            involved.push_back(store);
        }
    };
    for (auto& object : inserted) {
        involve((*stores)[object.get()]);
    }
    for (auto* list : {&updated, &deleted}) {
        for (auto& object : *list) {
            auto store = storeOfID(d, O(*object).objectID);
            // Found out before the first transaction begins, so nothing has to be undone.
            if (!store) {
                return std::unexpected(
                    makeError(NSPersistentStoreSaveError,
                              fmt::format("The store of {} is gone", object->description())));
            }
            involve(store);
        }
    }
    return {};
}

// Writes the save into every involved store, in one transaction each, committed together.
std::expected<void, NSError> SaveState::writeToStores() {
    {
        // Held from the first begin to the last commit. Versions are compared and rows written
        // under the same hold, so no other user of this coordinator can change them in between.
        std::lock_guard lock(d.coordinator->storeLock());
        auto rollbackAll = [&] {
            for (auto& store : involved) {
                store->backend().rollback();
            }
        };
        try {
            // All steps report failure by returning from this lambda, which leaves a single place
            // that rolls back. Exceptions take the catch below, roll back as well and are passed
            // on to the caller.
            auto result = [&]() -> std::expected<void, NSError> {
                for (auto& store : involved) {
                    if (auto begun = store->backend().begin(); !begun) {
                        return begun;
                    }
                    // Metadata set for the store holds or fails with this save.
                    if (auto written = store->backend().writeMetadata(store->pendingMetadata()); !written) {
                        return written;
                    }
                }
                // 1. Rows for the inserted objects.
                for (auto& object : inserted) {
                    auto& o = O(*object);
                    auto store = (*stores)[object.get()];
                    SavedObject saved;
                    saved.object = object;
                    saved.store = store;
                    // obtainPermanentIDsForObjects has already created this row and kept it apart
                    // as not saved; here it is only marked as saved.
                    if (!o.objectID->isTemporaryID()) {
                        saved.pk = o.objectID->primaryKey();
                        if (auto marked = store->backend().markSaved(saved.pk); !marked) {
                            return std::unexpected(marked.error());
                        }
                    } else {
                        auto pk = store->backend().insertObject(o.entity->name(), true);
                        if (!pk) {
                            return std::unexpected(pk.error());
                        }
                        saved.pk = *pk;
                        // The new ID is noted but not given to the object yet. Should the save
                        // fail, the objects still carry their temporary IDs and the context is as
                        // before.
                        newIDs[o.objectID] = std::make_shared<NSManagedObjectID>(
                            o.entity, store, store->objectIDIdentity(), *pk);
                    }
                    savedInserted.push_back(std::move(saved));
                }
                // No value stands for nil and for an unsaved object that has no part in this save.
                // A to-one is then written as empty, and a list leaves the member out.
                auto pkOf = [&](const IDPtr& objectID) -> std::optional<int64_t> {
                    if (!objectID) {
                        return std::nullopt;
                    }
                    if (objectID->isTemporaryID()) {
                        auto it = newIDs.find(objectID);
                        if (it == newIDs.end()) {
                            return std::nullopt; // an object that was never saved
                        }
                        return it->second->primaryKey();
                    }
                    return objectID->primaryKey();
                };

                // 2. Conflicts with what others saved since the objects were loaded.
                std::vector<IDPtr> conflicts;
                auto checkVersion = [&](const ObjectPtr& object,
                                        std::vector<SavedObject>& into) -> std::expected<void, NSError> {
                    auto& o = O(*object);
                    SavedObject saved;
                    saved.object = object;
                    saved.store = storeOfID(d, o.objectID);
                    saved.pk = o.objectID->primaryKey();
                    const auto& entity = o.objectID->entity();
                    auto version = saved.store->backend().versionOf(saved.pk, entity ? entity->name() : "");
                    if (!version) {
                        return std::unexpected(version.error());
                    }
                    saved.storedVersion = version->value_or(o.version);
                    saved.storedAsLoaded = version->has_value() && **version == o.version;
                    // Changes to the side the partner stores write nothing into this row, so a
                    // different version in the store is no conflict for them.
                    const bool writesStoredData = o.deleted || writesStoredValues(*model, o);
                    // Loaded at version 3 and now stored at 4, or no longer stored at all:
                    // somebody else has saved in between, and the merge policy decides.
                    if (writesStoredData && (!*version || **version != o.version)) {
                        switch (d.mergePolicy) {
                        case NSMergePolicyType::Error:
                            // Goes on to the next object, so that the error names all conflicts of
                            // the save and not just the first.
                            conflicts.push_back(o.objectID);
                            break;
                        case NSMergePolicyType::Rollback:
                            // Neither written nor settled. After the commit the object is
                            // refreshed without merging, and its next use reads what the store
                            // holds.
                            saved.dropped = true;
                            break;
                        case NSMergePolicyType::MergeByPropertyStoreTrump:
                            if (!*version) {
                                saved.dropped = true;
                            } else if (!o.deleted) {
                                // Properties someone else changed keep the stored value.
                                auto row =
                                    saved.store->backend().loadRow(saved.pk, *model, {o.entity->name()});
                                if (!row) {
                                    return std::unexpected(row.error());
                                }
                                if (*row) {
                                    // An attribute loaded as a, stored by someone else as b and
                                    // set here to c keeps b. One whose stored value is still the
                                    // loaded one keeps the change made here. Lazily stored
                                    // attributes are not compared, since rows do not carry them.
                                    std::erase_if(o.changedAttributes, [&](const auto& entry) {
                                        auto* attribute = o.entity->attributeNamed(entry.first);
                                        return attribute && !attribute->storedLazily &&
                                               !(o.committedAttributes.get(*attribute) ==
                                                 (*row)->attributes.get(*attribute));
                                    });
                                }
                            }
                            break;
                        case NSMergePolicyType::MergeByPropertyObjectTrump:
                        case NSMergePolicyType::Overwrite:
                            if (!*version && !o.deleted) {
                                saved.dropped = true; // deleted by someone else: nothing to write into
                            }
                            break;
                        }
                    }
                    into.push_back(std::move(saved));
                    return {};
                };
                for (auto& object : updated) {
                    if (auto checked = checkVersion(object, savedUpdated); !checked) {
                        return checked;
                    }
                }
                for (auto& object : deleted) {
                    if (auto checked = checkVersion(object, savedDeleted); !checked) {
                        return checked;
                    }
                }
                if (!conflicts.empty()) {
                    NSArray list;
                    for (auto& objectID : conflicts) {
                        list.push_back(NSAny(objectID));
                    }
                    return std::unexpected(makeError(
                        NSManagedObjectMergeError,
                        fmt::format("{} object(s) were changed in the store since they were loaded",
                                    conflicts.size()),
                        NSDictionary{{NSPersistentStoreSaveConflictsErrorKey, NSAny(std::move(list))}}));
                }

                // Positions for the members of changed ordered lists kept on the other side's
                // rows: appended members go after the stored ones; any other change renumbers.
                for (auto* list : {&savedInserted, &savedUpdated}) {
                    for (auto& saved : *list) {
                        auto& o = O(*saved.object);
                        for (auto& [key, current] : o.changedToMany) {
                            auto* relationship = o.entity->relationshipNamed(key);
                            if (!relationship) {
                                continue;
                            }
                            auto storage = storageForRelationship(*model, *relationship);
                            if (!storage.positions || storage.isSource) {
                                continue;
                            }
                            OrderedList ordered;
                            ordered.store = saved.store;
                            ordered.storage = storage;
                            ordered.ownerPK = saved.pk;
                            // What the positions in the store are based on; an inserted object has
                            // none.
                            const IDList& committed =
                                o.inserted ? kEmptyList.list()
                                           : committedToMany(&context, *saved.object, *relationship).list();
                            size_t survivors = 0;
                            bool appendOnly = true;
                            // Walks the stored members that are still in the list and asks whether
                            // they open it in their old order. Stored A, B, C and now A, C, D
                            // passes with two survivors, leaving only D to place. Now C, A fails
                            // at once, and every position is written anew.
                            for (auto& objectID : committed) {
                                if (!current.contains(objectID)) {
                                    continue;
                                }
                                if (survivors >= current.size() ||
                                    !sameID(current.list()[survivors], objectID)) {
                                    appendOnly = false;
                                    break;
                                }
                                ++survivors;
                            }
                            int64_t base = 0;
                            if (appendOnly) {
                                auto next = saved.store->backend().nextPosition(storage.rel, saved.pk);
                                if (!next) {
                                    return std::unexpected(next.error());
                                }
                                // Chosen so that base plus index gives the first new member the
                                // next free position. With two survivors and 3 as the next
                                // position, base is 1 and the member at index 2 gets 3. Gaps left
                                // by removed members do no harm, as only the order counts.
                                base = *next - static_cast<int64_t>(survivors);
                            }
                            ordered.fullRewrite = !appendOnly;
                            for (size_t i = appendOnly ? survivors : 0; i < current.size(); ++i) {
                                ordered.positionOf[current.list()[i]] = base + static_cast<int64_t>(i);
                            }
                            if (!appendOnly) {
                                for (auto& objectID : current) {
                                    if (auto pk = pkOf(objectID)) {
                                        ordered.members.push_back(*pk);
                                    }
                                }
                            }
                            // Filed under the owner and the relationship's name. A member saved
                            // below finds its position here through its own to-one.
                            orderedLists.emplace(std::make_pair(saved.object.get(), key), std::move(ordered));
                        }
                    }
                }

                // Deleted objects give up their unique values first, so that an object saved
                // with the same save may take them.
                for (auto& saved : savedDeleted) {
                    if (saved.dropped) {
                        continue;
                    }
                    if (auto released =
                            saved.store->backend().releaseUniqueValues(saved.pk, *O(*saved.object).entity);
                        !released) {
                        return released;
                    }
                }

                // 3. Attributes and relationships of inserted and updated objects.
                auto writeObject = [&](SavedObject& saved, bool isNew) -> std::expected<void, NSError> {
                    auto& object = *saved.object;
                    auto& o = O(object);
                    auto& backend = saved.store->backend();
                    bool wroteStoredData = isNew;
                    if (isNew) {
                        // Indexed attributes get their index row even when nil.
                        for (auto* attribute : o.entity->attributes()) {
                            static const NSAny nil;
                            auto changed = o.changedAttributes.find(attribute->name);
                            const NSAny& value = changed == o.changedAttributes.end() ? nil : changed->second;
                            // An inserted object leaves nil values out, apart from those of
                            // indexed attributes.
                            if (value.isNil() && !attribute->indexed) {
                                continue;
                            }
                            if (auto written = backend.setAttribute(saved.pk, *attribute, value); !written) {
                                return written;
                            }
                        }
                    } else {
                        for (auto& [key, value] : o.changedAttributes) {
                            auto* attribute = o.entity->attributeNamed(key);
                            if (!attribute) {
                                continue;
                            }
                            if (auto written = backend.setAttribute(saved.pk, *attribute, value); !written) {
                                return written;
                            }
                            wroteStoredData = true;
                        }
                    }
                    for (auto* relationship : o.entity->relationships()) {
                        const auto storage = storageForRelationship(*model, *relationship);
                        if (!relationship->toMany) {
                            auto changed = o.changedToOne.find(relationship->name);
                            // Nothing to write when the link was not changed or when the partner's
                            // row keeps it.
                            if (changed == o.changedToOne.end() || !storage.isSource) {
                                continue;
                            }
                            auto targetPK = pkOf(changed->second);
                            std::optional<int64_t> position;
                            if (targetPK) {
                                auto target = registeredObject(d, changed->second);
                                auto* inverse = target ? inverseOf(*relationship, *target) : nullptr;
                                if (inverse && inverse->ordered) {
                                    auto ordered = orderedLists.find({target.get(), inverse->name});
                                    if (ordered != orderedLists.end()) {
                                        // Looked up under the member's present ID, which for a new
                                        // object is still the temporary one the list holds too.
                                        auto at = ordered->second.positionOf.find(o.objectID);
                                        if (at != ordered->second.positionOf.end()) {
                                            position = at->second;
                                        }
                                    }
                                    if (!position) {
                                        // The owner's list says nothing about this member, so it
                                        // goes to the end of the stored order.
                                        auto next = backend.nextPosition(storage.rel, *targetPK);
                                        if (!next) {
                                            return std::unexpected(next.error());
                                        }
                                        position = *next;
                                    }
                                }
                            }
                            if (auto written = backend.setToOne(storage, saved.pk, targetPK, position);
                                !written) {
                                return written;
                            }
                            wroteStoredData = true;
                            continue;
                        }
                        auto changed = o.changedToMany.find(relationship->name);
                        if (changed == o.changedToMany.end()) {
                            continue;
                        }
                        std::vector<int64_t> current;
                        for (auto& objectID : changed->second) {
                            if (auto pk = pkOf(objectID)) {
                                current.push_back(*pk);
                            }
                        }
                        if (storage.isSource) {
                            // Only the difference is written. With 1, 2, 3 stored and 2, 3, 4
                            // wanted, the link to 1 is removed and the one to 4 is added at index
                            // 2. The positions of the others follow in one go afterwards, where
                            // the store keeps them.
                            std::vector<int64_t> before;
                            if (!isNew) {
                                for (auto& objectID : committedToMany(&context, object, *relationship)) {
                                    if (auto pk = pkOf(objectID)) {
                                        before.push_back(*pk);
                                    }
                                }
                            }
                            for (int64_t pk : before) {
                                if (std::find(current.begin(), current.end(), pk) == current.end()) {
                                    if (auto removed = backend.removeLink(storage, saved.pk, pk); !removed) {
                                        return removed;
                                    }
                                }
                            }
                            for (size_t i = 0; i < current.size(); ++i) {
                                if (std::find(before.begin(), before.end(), current[i]) == before.end()) {
                                    auto position = storage.positions
                                                        ? std::optional<int64_t>(static_cast<int64_t>(i))
                                                        : std::nullopt;
                                    if (auto added = backend.addLink(storage, saved.pk, current[i], position);
                                        !added) {
                                        return added;
                                    }
                                }
                            }
                            wroteStoredData = true;
                        }
                        if (storage.positions) {
                            // The order lives on the rows: this side's own rows, or the other
                            // side's rows (written with their positions, or rewritten below).
                            if (storage.isSource) {
                                // Comes after the links were added and removed, so that the
                                // positions are given to the final members.
                                if (auto ordered = backend.setPositions(storage, saved.pk, current);
                                    !ordered) {
                                    return ordered;
                                }
                            }
                            wroteStoredData = true;
                        }
                    }
                    if (!isNew && wroteStoredData) {
                        // Higher than both the version loaded and the one stored. Loaded at 3 and
                        // overwriting a stored 5 gives 6, so contexts still holding 3 or 5 notice
                        // the change. An object for which nothing was stored keeps its version,
                        // and others see no conflict.
                        saved.writtenVersion = std::max(o.version, saved.storedVersion) + 1;
                        if (auto bumped = backend.setVersion(saved.pk, *saved.writtenVersion); !bumped) {
                            return bumped;
                        }
                    }
                    return {};
                };
                for (auto& saved : savedInserted) {
                    if (auto written = writeObject(saved, true); !written) {
                        return written;
                    }
                }
                for (auto& saved : savedUpdated) {
                    if (saved.dropped) {
                        continue;
                    }
                    if (auto written = writeObject(saved, false); !written) {
                        return written;
                    }
                }
                // Ordered lists that changed other than by appending get all positions anew.
                for (auto& [key, ordered] : orderedLists) {
                    if (!ordered.fullRewrite) {
                        continue;
                    }
                    if (auto written = ordered.store->backend().setPositions(ordered.storage, ordered.ownerPK,
                                                                             ordered.members);
                        !written) {
                        return written;
                    }
                }

                // 4. Deletions.
                for (auto& saved : savedDeleted) {
                    if (saved.dropped) {
                        continue;
                    }
                    auto& o = O(*saved.object);
                    // The links go before the row they belong to, so that no link to a deleted
                    // object remains.
                    for (auto* relationship : o.entity->relationships()) {
                        auto removed = saved.store->backend().removeLinksOf(
                            storageForRelationship(*model, *relationship), saved.pk);
                        if (!removed) {
                            return removed;
                        }
                    }
                    if (auto removed = saved.store->backend().deleteObject(saved.pk); !removed) {
                        return removed;
                    }
                }

                // 5. The test hook, inside the transaction.
                if (d.saveTestHook) {
                    if (auto hooked = d.saveTestHook(); !hooked) {
                        return hooked;
                    }
                }

                // 6. The stored state of every saved object, as the commit will leave it. An
                // object this save inserted holds what the save wrote for it, which nothing else
                // can have changed inside the transaction: its row is made from its values rather
                // than read back, unless a to-one's stored form depends on more than this save
                // (a target not saved here that the read would check, or one deleted here). So
                // does an updated object read whole at the version the store still held when the
                // save began (no other writer since, and none can write until the commit): its
                // committed values with this save's changes and version.
                std::unordered_set<const NSManagedObject*> deletedHere;
                // Deletions dropped by a conflict are in this list as well. For an object pointing
                // at one of them the row is then read back, which costs a read but gives the
                // stored truth.
                for (auto& saved : savedDeleted) {
                    deletedHere.insert(saved.object.get());
                }
                std::unordered_map<const NSManagedObject*, const SavedObject*> insertedHere;
                for (auto& saved : savedInserted) {
                    insertedHere.emplace(saved.object.get(), &saved);
                }
                auto rowAsWritten = [&](const SavedObject& saved, bool isNew) -> std::optional<StoredRow> {
                    if (d.saveTestHook) {
                        return std::nullopt; // the hook may write anything inside the transaction
                    }
                    auto& object = *saved.object;
                    auto& o = O(object);
                    StoredRow row;
                    row.entity = o.entity->name();
                    // A new row is taken to stand at version 1; an updated one gets its own
                    // version below.
                    row.version = 1;
                    if (!isNew) {
                        // Committed values can stand in for the row only if they are all there and
                        // as current as the store. Otherwise the caller reads the row back.
                        if (!saved.storedAsLoaded || !o.loaded || o.missing || o.fetchedOnly) {
                            return std::nullopt;
                        }
                        row.version = saved.writtenVersion.value_or(o.version);
                        // Without the large values this save replaces: the row would hold a
                        // copy of each old one only to let it go below.
                        for (auto* attribute : o.entity->attributes()) {
                            if (!(attribute->storedLazily && o.changedAttributes.contains(attribute->name))) {
                                row.attributes.set(*attribute, o.committedAttributes.get(*attribute));
                            }
                        }
                        row.lazyRead = o.lazyLoaded.attributes;
                    }
                    for (auto* attribute : o.entity->attributes()) {
                        auto changed = o.changedAttributes.find(attribute->name);
                        if (changed == o.changedAttributes.end()) {
                            continue;
                        }
                        if (attribute->storedLazily) {
                            // Not held by the row: read from the store when asked for.
                            std::erase_if(row.lazyRead, [&](const NSAttributeDescription* read) {
                                return read->index == attribute->index;
                            });
                            row.attributes.set(*attribute, NSAny());
                            continue;
                        }
                        row.attributes.set(*attribute,
                                           StoreBackend::storedValue(*attribute, changed->second));
                    }
                    for (auto* relationship : o.entity->relationships()) {
                        if (relationship->toMany) {
                            continue;
                        }
                        auto targetID = currentToOne(&context, object, *relationship);
                        if (!targetID) {
                            row.toOne.emplace_back(relationship, std::nullopt);
                            continue;
                        }
                        auto target = registeredObject(d, targetID);
                        if (target && deletedHere.contains(target.get())) {
                            return std::nullopt;
                        }
                        auto inserted = target ? insertedHere.find(target.get()) : insertedHere.end();
                        std::optional<StoredRef> ref;
                        if (inserted != insertedHere.end()) {
                            // The reference would lead to another store, so the row is not made
                            // here.
                            if (inserted->second->store != saved.store) {
                                return std::nullopt;
                            }
                            ref = StoredRef{inserted->second->pk, O(*target).entity->name()};
                        } else {
                            // A saved object: the read trusts the link alone only when the
                            // relationship has an inverse and its entity has no subentities.
                            auto destination = model->entityNamed(relationship->destinationEntityName);
                            if (targetID->isTemporaryID() || relationship->inverseName.empty() ||
                                !destination || !destination->subentities().empty() ||
                                targetID->persistentStore() != saved.store) {
                                return std::nullopt;
                            }
                            ref = StoredRef{targetID->primaryKey(), destination->name()};
                        }
                        row.toOne.emplace_back(relationship, std::move(ref));
                    }
                    return row;
                };
                for (auto* list : {&savedInserted, &savedUpdated}) {
                    for (auto& saved : *list) {
                        if (auto row = rowAsWritten(saved, list == &savedInserted)) {
                            saved.row = std::move(*row);
                            continue;
                        }
                        auto row = saved.store->backend().loadRow(saved.pk, *model,
                                                                  {O(*saved.object).entity->name()});
                        if (!row) {
                            return std::unexpected(row.error());
                        }
                        saved.row = std::move(*row);
                    }
                }
                for (auto& store : involved) {
                    if (auto committed = store->backend().commit(); !committed) {
                        return committed;
                    }
                    // Cleared once the store has committed. Metadata of a save that failed earlier
                    // stays pending and is written by the next one.
                    store->pendingMetadata().clear();
                }
                return {};
            }();
            if (!result) {
                rollbackAll();
                return std::unexpected(result.error());
            }
        } catch (...) {
            rollbackAll();
            throw;
        }
    }
    return {};
}

// The stores hold the save: brings the context up to date and posts its notifications.
std::expected<void, NSError> SaveState::settleSavedObjects() {
    auto self = selfOf(context);
    auto remap = [&](const IDPtr& objectID) -> IDPtr {
        if (objectID && objectID->isTemporaryID()) {
            auto it = newIDs.find(objectID);
            if (it != newIDs.end()) {
                return it->second;
            }
        }
        return objectID;
    };
    NSArray insertedObjects, updatedObjects, deletedObjects, insertedIDs, updatedIDs, deletedIDs;
    std::vector<ObjectPtr> refreshAfter;
    // All permanent IDs are in place before any object is settled below, because settling fills
    // relationship lists with the IDs of other objects of the same save. The alias left behind
    // keeps a temporary ID in someone's hands usable. Objects that had a permanent ID already only
    // lose the inserted flag.
    for (auto& saved : savedInserted) {
        auto& o = O(*saved.object);
        auto it = newIDs.find(o.objectID);
        if (it != newIDs.end()) {
            d.registry.erase(o.objectID);
            d.aliases[o.objectID] = it->second;
            o.objectID = it->second;
            d.registry[o.objectID] = saved.object;
        }
        o.inserted = false;
    }
    auto settle = [&](SavedObject& saved) {
        auto& object = *saved.object;
        auto& o = O(object);
        // The unsaved lists become the stored ones without a read, with permanent IDs in place of
        // the temporary ones.
        for (auto& [key, list] : o.changedToMany) {
            IDList remapped;
            remapped.reserve(list.size());
            for (auto& objectID : list) {
                if (objectID->isTemporaryID() && !newIDs.contains(objectID)) {
                    continue; // an object that left the context unsaved
                }
                remapped.push_back(remap(objectID));
            }
            o.committedToMany[key] = std::move(remapped);
        }
        // Taken, not copied: the changed values are let go below, and a large value (the one
        // lazily stored) would otherwise be held twice as the save ends.
        std::map<std::string, NSAny> lazyValues;
        for (auto& [key, value] : o.changedAttributes) {
            auto* attribute = o.entity->attributeNamed(key);
            if (attribute && attribute->storedLazily) {
                lazyValues[key] = std::move(value);
            }
        }
        if (saved.row) {
            // The lists just settled are set aside while the row is applied, since applyRow
            // empties them.
            auto committedToMany = std::move(o.committedToMany);
            applyRow(context, object, saved.store, std::move(*saved.row));
            o.committedToMany = std::move(committedToMany);
        }
        // The row carries no lazily stored values, so those this save wrote are put back after it
        // and noted as read. Without that the next use would load from the store what was just
        // written.
        for (auto& [key, value] : lazyValues) {
            if (auto* attribute = o.entity->attributeNamed(key)) {
                o.committedAttributes.set(*attribute, std::move(value));
                o.lazyLoaded.insert(*attribute);
            }
        }
        o.changedAttributes.clear();
        o.changedToOne.clear();
        o.changedToMany.clear();
        o.toManyDeltas.clear(); // the store holds them now, through the other side
        // The object has no unsaved changes left, so the context lets go of its strong hold. It
        // lives on as long as someone else uses it.
        d.changed.erase(&object);
    };
    for (auto& saved : savedInserted) {
        settle(saved);
        insertedObjects.push_back(NSAny(saved.object));
        insertedIDs.push_back(NSAny(O(*saved.object).objectID));
    }
    auto savedRows = std::make_shared<SavedRows>();
    for (auto& saved : savedUpdated) {
        if (saved.dropped) {
            refreshAfter.push_back(saved.object);
            continue;
        }
        // Copied before settling, which moves the row into the object. The copy is what other
        // contexts receive.
        if (saved.row) {
            savedRows->rows[saved.store->identifier()][saved.pk] = *saved.row;
        }
        settle(saved);
        updatedObjects.push_back(NSAny(saved.object));
        updatedIDs.push_back(NSAny(O(*saved.object).objectID));
    }
    for (auto& saved : savedDeleted) {
        if (saved.dropped) {
            refreshAfter.push_back(saved.object);
            continue;
        }
        // Object and ID are put on the lists first, then the object leaves the context. Its ID
        // stays readable for whoever receives the notification.
        deletedObjects.push_back(NSAny(saved.object));
        deletedIDs.push_back(NSAny(O(*saved.object).objectID));
        detach(d, *saved.object);
    }
    // Unsaved objects that point at objects which got permanent IDs.
    for (auto& [raw, object] : d.changed) {
        auto& o = O(*object);
        for (auto& [key, objectID] : o.changedToOne) {
            objectID = remap(objectID);
        }
        for (auto& [key, list] : o.changedToMany) {
            IDList remapped;
            remapped.reserve(list.size());
            for (auto& objectID : list) {
                remapped.push_back(remap(objectID));
            }
            list = IDListValue(std::move(remapped));
        }
        remapDeltas(o, remap);
    }
    for (auto& object : refreshAfter) {
        // Their changes lost, so they become faults again and take the stored values on next use.
        context.refreshObject(object, false);
    }
    // The hooks run after every object is settled, so none of them sees a save that is only half
    // taken over.
    for (auto* list : {&savedInserted, &savedUpdated}) {
        for (auto& saved : *list) {
            if (!saved.dropped) {
                ContextAccess::didSave(*saved.object);
            }
        }
    }
    for (auto& saved : savedDeleted) {
        if (!saved.dropped) {
            ContextAccess::didSave(*saved.object);
        }
    }
    // Announces what settling and the hooks changed, ahead of the did-save notification.
    context.processPendingChanges();
    // Every change was dropped by the merge policy, so there is nothing to tell others about. The
    // save itself still counts as a success.
    if (insertedObjects.empty() && updatedObjects.empty() && deletedObjects.empty()) {
        return {};
    }
    NSDictionary userInfo;
    auto put = [&](const std::string& key, NSArray& values) {
        if (!values.empty()) {
            userInfo[key] = NSAny(std::move(values));
        }
    };
    put(NSInsertedObjectsKey, insertedObjects);
    put(NSUpdatedObjectsKey, updatedObjects);
    put(NSDeletedObjectsKey, deletedObjects);
    put(NSInsertedObjectIDsKey, insertedIDs);
    put(NSUpdatedObjectIDsKey, updatedIDs);
    put(NSDeletedObjectIDsKey, deletedIDs);
    if (!savedRows->rows.empty()) {
        userInfo[kSavedRowsKey] = NSAny(std::static_pointer_cast<NSObject>(savedRows));
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(NSManagedObjectContextDidSaveNotification,
                                                                NSAny(self), std::move(userInfo));
    return {};
}

} // namespace

std::expected<void, NSError> NSManagedObjectContext::save() {
    auto& d = *_d;
    // Run first because observers of the pending changes may make further ones, which then belong
    // to this save. It also means that a context without changes returns below with no will-save
    // notification.
    processPendingChanges();
    if (!hasChanges()) {
        return {};
    }
    if (!d.coordinator || !selfOf(*this)) {
        return std::unexpected(makeError(NSPersistentStoreSaveError, "The context has no coordinator"));
    }
    auto self = selfOf(*this);
    NSNotificationCenter::defaultCenter()->postNotificationName(NSManagedObjectContextWillSaveNotification,
                                                                NSAny(self));

    notifyObjectsWillSave(d);
    processPendingChanges();

    // Collected only after the observers and the willSave hooks have run, as both can add, alter
    // or undo changes. Nothing may be left by then, hence the second early return.
    auto inserted = insertedObjects();
    auto updated = updatedObjects();
    auto deleted = deletedObjects();
    if (inserted.empty() && updated.empty() && deleted.empty()) {
        return {};
    }
    // Everything is checked before a store is touched, so a refused object leaves both the stores
    // and the context's changes as they were.
    if (auto valid = validateObjects(*this, inserted, updated, deleted); !valid) {
        return std::unexpected(valid.error());
    }
    auto stores = assignStores(*this, inserted);
    if (!stores) {
        return std::unexpected(stores.error());
    }
    auto model = modelOf(d);

    SaveState s(*this, d, std::move(inserted), std::move(updated), std::move(deleted), std::move(*stores),
                model);
    // Runs in this order because each phase relies on the one before: links are checked, then the
    // stores are listed, then written. The first failure ends the save with the changes still in
    // the context, which is brought up to date only after the commit.
    for (auto phase : {&SaveState::checkRelationshipStores, &SaveState::collectInvolvedStores,
                       &SaveState::writeToStores}) {
        if (auto done = (s.*phase)(); !done) {
            return done;
        }
    }
    return s.settleSavedObjects();
}

// ---------------------------------------------------------------------------------------------
// Rollback, refresh, merge
// ---------------------------------------------------------------------------------------------

void NSManagedObjectContext::rollback() {
    auto& d = *_d;
    std::vector<ObjectPtr> objects;
    // Copied because the loop below takes objects out of the changed map.
    for (auto& [raw, object] : d.changed) {
        objects.push_back(object);
    }
    // Changes not announced yet are withdrawn; observers hear of refreshed and invalidated objects
    // instead.
    d.pendingInserted.clear();
    d.pendingUpdated.clear();
    d.pendingDeleted.clear();
    for (auto& object : objects) {
        auto& o = O(*object);
        if (o.inserted) {
            o.inserted = false;
            // An object that was never saved has nothing to go back to and leaves the context.
            detach(d, *object);
            d.pendingInvalidated.add(object);
            continue;
        }
        // The names are gathered while the changes still exist and announced after everything is
        // cleared, so observers read the restored values. The committed values stay in memory, and
        // no read takes place.
        std::vector<std::string> keys;
        for (auto& [key, value] : o.changedAttributes) {
            keys.push_back(key);
        }
        for (auto& [key, value] : o.changedToOne) {
            keys.push_back(key);
        }
        for (auto& [key, value] : o.changedToMany) {
            keys.push_back(key);
        }
        for (auto& [key, value] : o.toManyDeltas) {
            keys.push_back(key);
        }
        o.changedAttributes.clear();
        o.changedToOne.clear();
        o.changedToMany.clear();
        o.toManyDeltas.clear();
        o.unreadableToMany.clear();
        o.deleted = false;
        d.changed.erase(object.get());
        d.pendingRefreshed.add(object);
        for (auto& key : keys) {
            ContextAccess::didChangeValueForKey(*object, key);
        }
    }
    d.changed.clear();
    schedulePost(*this);
}

void NSManagedObjectContext::reset() {
    auto& d = *_d;
    for (auto& [objectID, weak] : d.registry) {
        if (auto object = weak.lock()) {
            // Objects still held by others are cut loose, so the setters and deleteObject refuse
            // them from now on. No notification is posted, and changes still waiting to be
            // announced are dropped.
            O(*object).detached = true;
        }
    }
    for (auto& [raw, object] : d.changed) {
        O(*object).detached = true;
    }
    d.registry.clear();
    d.aliases.clear();
    d.changed.clear();
    d.pendingInserted.clear();
    d.pendingUpdated.clear();
    d.pendingDeleted.clear();
    d.pendingRefreshed.clear();
    d.pendingInvalidated.clear();
}

namespace {

// How a merging refresh treats a loaded to-many list the context has not changed.
enum class UnchangedLists {
    Reload,  // read again from the store, observers told when it differs
    Release, // dropped, read again when next used; observers told it may have changed
};

// The merging half of refreshObject, given the object's stored row (nullptr: the store no longer
// has the object). The object is registered here, stored and loaded.
void refreshMergingStoredRow(NSManagedObjectContext& context, const ObjectPtr& object,
                             const std::shared_ptr<NSPersistentStore>& store, const StoredRow* row,
                             UnchangedLists unchangedLists) {
    auto& d = D(context);
    auto& o = O(*object);
    if (!row) {
        // Deleted in the store: the object leaves the context.
        o.deleted = true;
        detach(d, *object);
        d.pendingDeleted.add(object);
        schedulePost(context);
        return;
    }
    // The values before, to tell observers what changed (of an object loaded in part: of the
    // attributes it loaded).
    std::map<std::string, NSAny> before;
    for (auto* attribute : o.entity->attributes()) {
        if (!attribute->storedLazily &&
            (isFetched(o, *attribute) || o.changedAttributes.contains(attribute->name))) {
            // Read through the unsaved changes, so the comparison at the end concerns what an
            // observer sees. A stored value that changes beneath an unsaved one is not announced.
            before[attribute->name] = currentAttribute(&context, *object, *attribute);
        }
    }
    std::map<std::string, IDPtr> beforeToOne;
    for (auto* relationship : o.entity->relationships()) {
        if (!relationship->toMany) {
            beforeToOne[relationship->name] = currentToOne(&context, *object, *relationship);
        }
    }
    // To-many lists: the stored list with the context's own additions and removals on top.
    std::map<std::string, IDListValue> oldCommittedToMany = std::move(o.committedToMany);
    std::map<std::string, IDListValue> changedToMany = std::move(o.changedToMany);
    // The row is copied, since it can be one that several merging contexts share.
    applyRow(context, *object, store, *row);
    // A moved-from map has no guaranteed content, so it is emptied explicitly before results are
    // put in.
    o.changedToMany.clear();
    for (auto& [key, oldCommitted] : oldCommittedToMany) {
        auto* relationship = o.entity->relationshipNamed(key);
        if (!relationship) {
            continue;
        }
        auto changed = changedToMany.find(key);
        if (changed == changedToMany.end() && unchangedLists == UnchangedLists::Release) {
            // Reading a folder's whole note list again at every merge would cost the merging
            // queue as much as the list is long; the next reader reads it instead.
            ContextAccess::didChangeValueForKey(*object, key);
            continue;
        }
        const IDList& fresh = committedToMany(&context, *object, *relationship);
        if (changed == changedToMany.end()) {
            if (!sameList(oldCommitted, fresh, relationship->ordered)) {
                ContextAccess::didChangeValueForKey(*object, key);
            }
            continue;
        }
        std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> oldSet(oldCommitted.begin(),
                                                                                        oldCommitted.end());
        std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> mine(changed->second.begin(),
                                                                                      changed->second.end());
        IDList merged;
        // A three-way merge. With 1, 2, 3 stored before, 1, 3, 4 here and 1, 2, 3, 5 stored now: 2
        // was removed here and goes, 5 is new and stays, and 4 is appended below, giving 1, 3, 5,
        // 4. A member the others removed is not in the new stored list and does not come back.
        for (auto& objectID : fresh) {
            if (!oldSet.contains(objectID) || mine.contains(objectID)) {
                merged.push_back(objectID); // added by others, or kept by us
            }
        }
        std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> mergedSet(merged.begin(),
                                                                                           merged.end());
        for (auto& objectID : changed->second) {
            if (!oldSet.contains(objectID) && !mergedSet.contains(objectID)) {
                merged.push_back(objectID); // added by us
            }
        }
        if (relationship->ordered) {
            // Our order first for the objects we hold, then the others' additions.
            IDList ordered;
            // For an ordered list the same example gives 1, 3, 4 in our order, followed by 5. Old
            // members that others removed are left out here as well.
            for (auto& objectID : changed->second) {
                if (mergedSet.contains(objectID) || !oldSet.contains(objectID)) {
                    ordered.push_back(objectID);
                }
            }
            std::unordered_set<IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> orderedSet(
                ordered.begin(), ordered.end());
            for (auto& objectID : merged) {
                if (!orderedSet.contains(objectID)) {
                    ordered.push_back(objectID);
                }
            }
            merged = std::move(ordered);
        }
        // When the merge arrives at the stored list, no unsaved change remains.
        if (!sameList(merged, fresh, relationship->ordered)) {
            o.changedToMany[key] = std::move(merged);
        }
        ContextAccess::didChangeValueForKey(*object, key);
    }
    // A list changed while the store could not read it has no stored list to merge with: the
    // change stays as it was, and a save still refuses it.
    for (auto& [key, list] : changedToMany) {
        if (!oldCommittedToMany.contains(key) && o.unreadableToMany.contains(key)) {
            o.changedToMany.emplace(key, std::move(list));
        }
    }
    // Attribute and to-one changes that now equal the stored values are no changes any more.
    std::erase_if(o.changedAttributes, [&](const auto& entry) {
        auto* attribute = o.entity->attributeNamed(entry.first);
        if (!attribute) {
            return entry.second.isNil();
        }
        // A lazily stored value is not compared: the row does not hold it, and its change is
        // simply kept.
        return !attribute->storedLazily && o.committedAttributes.get(*attribute) == entry.second;
    });
    std::erase_if(o.changedToOne, [&](const auto& entry) {
        auto committed = o.committedToOne.find(entry.first);
        return sameID(committed == o.committedToOne.end() ? nullptr : committed->second, entry.second);
    });
    for (auto& [key, value] : before) {
        auto* attribute = o.entity->attributeNamed(key);
        if (attribute && !(currentAttribute(&context, *object, *attribute) == value)) {
            ContextAccess::didChangeValueForKey(*object, key);
        }
    }
    for (auto& [key, value] : beforeToOne) {
        auto* relationship = o.entity->relationshipNamed(key);
        if (relationship && !sameID(currentToOne(&context, *object, *relationship), value)) {
            ContextAccess::didChangeValueForKey(*object, key);
        }
    }
    // The merge may have used up the last change or kept some, so membership in the changed map is
    // decided anew.
    if (o.hasValueChanges() || o.deleted) {
        d.changed.emplace(object.get(), object);
    } else {
        d.changed.erase(object.get());
    }
    d.pendingRefreshed.add(object);
    schedulePost(context);
}

} // namespace

void NSManagedObjectContext::releaseStoredAttribute(const std::shared_ptr<NSManagedObject>& object,
                                                    const std::string& key) {
    if (!object || !belongsHere(*this, *object)) {
        return;
    }
    auto& o = O(*object);
    auto* attribute = o.entity ? o.entity->attributeNamed(key) : nullptr;
    // Only a value that was read from the store and can be read again may go. Unsaved values and
    // those of inserted objects exist nowhere else.
    if (!attribute || !attribute->storedLazily || o.inserted || o.changedAttributes.contains(key) ||
        !o.lazyLoaded.contains(*attribute)) {
        return;
    }
    o.committedAttributes.set(*attribute, NSAny());
    // The mark has to go together with the value. With the mark still set, the nil left behind
    // would pass for the stored value.
    o.lazyLoaded.erase(*attribute);
}

void NSManagedObjectContext::refreshObject(const std::shared_ptr<NSManagedObject>& object,
                                           bool mergeChanges) {
    if (!object || !belongsHere(*this, *object)) {
        return;
    }
    auto& d = *_d;
    auto& o = O(*object);
    if (o.inserted) {
        // An object that was never saved has no stored state to return to.
        return;
    }
    if (!mergeChanges) {
        // Remembered because the flag is cleared next, and only an object that held values is told
        // that it became a fault.
        const bool hadValues = o.loaded;
        o.changedAttributes.clear();
        o.changedToOne.clear();
        o.changedToMany.clear();
        o.toManyDeltas.clear();
        o.unreadableToMany.clear();
        // Discarding the changes includes taking back an unsaved deletion.
        o.deleted = false;
        o.loaded = false;
        o.missing = false;
        o.committedAttributes.clear();
        o.fetchedOnly.reset();
        o.committedToOne.clear();
        o.committedToMany.clear();
        o.lazyLoaded.clear();
        d.changed.erase(object.get());
        d.pendingUpdated.remove(object.get());
        d.pendingDeleted.remove(object.get());
        if (hadValues) {
            ContextAccess::didTurnIntoFault(*object);
        }
        return;
    }
    if (!o.loaded) {
        return; // a fault loads the stored values when it is next used
    }
    auto store = storeOfID(d, o.objectID);
    auto model = modelOf(d);
    if (!store || !model) {
        return;
    }
    std::expected<std::optional<StoredRow>, NSError> row;
    {
        std::lock_guard lock(d.coordinator->storeLock());
        row = store->backend().loadRow(o.objectID->primaryKey(), *model, {o.entity->name()});
    }
    if (!row) {
        report(row.error().localizedDescription());
        // The object keeps its values and its changes when the read fails. Only a read that
        // succeeds and finds no row counts as a deletion in the store.
        return;
    }
    refreshMergingStoredRow(*this, object, store, *row ? &**row : nullptr, UnchangedLists::Reload);
}

void NSManagedObjectContext::refreshAllObjects() {
    // An object without changes turns into a fault: it loads the latest stored values when it is
    // next used, and one that is not used again is not read at all. Reading every registered
    // object back at once cost more than the rest of a short save. Changed objects merge.
    for (auto& object : registeredObjects()) {
        refreshObject(object, object->hasChanges());
    }
}

std::expected<void, NSError> NSManagedObjectContext::obtainPermanentIDsForObjects(
    const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    auto& d = *_d;
    std::vector<ObjectPtr> wanted;
    for (auto& object : objects) {
        // Objects that are stored or already have a permanent ID are passed over, so calling this
        // twice changes nothing.
        if (object && belongsHere(*this, *object) && O(*object).inserted &&
            O(*object).objectID->isTemporaryID()) {
            wanted.push_back(object);
        }
    }
    if (wanted.empty()) {
        return {};
    }
    if (!d.coordinator) {
        return std::unexpected(makeError(NSPersistentStoreSaveError, "The context has no coordinator"));
    }
    auto stores = assignStores(*this, wanted);
    if (!stores) {
        return std::unexpected(stores.error());
    }
    // The new IDs are kept aside until the commits are through; a failure before that leaves every
    // object with its temporary ID.
    std::vector<std::pair<ObjectPtr, IDPtr>> assigned;
    {
        std::lock_guard lock(d.coordinator->storeLock());
        std::vector<std::shared_ptr<NSPersistentStore>> involved;
        for (auto& object : wanted) {
            auto store = (*stores)[object.get()];
            if (std::find(involved.begin(), involved.end(), store) == involved.end()) {
                involved.push_back(store);
            }
        }
        auto rollbackAll = [&] {
            for (auto& store : involved) {
                store->backend().rollback();
            }
        };
        for (auto& store : involved) {
            if (auto begun = store->backend().begin(); !begun) {
                rollbackAll();
                return std::unexpected(begun.error());
            }
        }
        for (auto& object : wanted) {
            auto store = (*stores)[object.get()];
            // Creates the row as not saved yet, where a save passes true. The object stays
            // inserted, and the next save marks this row instead of creating another.
            auto pk = store->backend().insertObject(O(*object).entity->name(), false);
            if (!pk) {
                rollbackAll();
                return std::unexpected(pk.error());
            }
            assigned.emplace_back(object, std::make_shared<NSManagedObjectID>(
                                              O(*object).entity, store, store->objectIDIdentity(), *pk));
        }
        for (auto& store : involved) {
            if (auto committed = store->backend().commit(); !committed) {
                rollbackAll();
                return std::unexpected(committed.error());
            }
        }
    }
    std::unordered_map<IDPtr, IDPtr, NSManagedObjectIDHash, NSManagedObjectIDEqual> newIDs;
    for (auto& [object, objectID] : assigned) {
        auto& o = O(*object);
        // Moves the object from its temporary to its permanent ID, leaving an alias so that the
        // old one still finds it.
        d.registry.erase(o.objectID);
        d.aliases[o.objectID] = objectID;
        newIDs[o.objectID] = objectID;
        o.objectID = objectID;
        d.registry[objectID] = object;
    }
    // Only unsaved changes can name a temporary ID, as committed values come from the store. So
    // going through the changed objects reaches every place that needs the new ID: to-one targets,
    // lists and recorded deltas.
    for (auto& [raw, object] : d.changed) {
        auto& o = O(*object);
        for (auto& [key, objectID] : o.changedToOne) {
            if (auto it = newIDs.find(objectID); objectID && it != newIDs.end()) {
                objectID = it->second;
            }
        }
        for (auto& [key, list] : o.changedToMany) {
            IDList remapped;
            remapped.reserve(list.size());
            for (auto& objectID : list) {
                auto it = newIDs.find(objectID);
                remapped.push_back(it != newIDs.end() ? it->second : objectID);
            }
            list = IDListValue(std::move(remapped));
        }
        remapDeltas(o, [&](const IDPtr& objectID) {
            auto it = newIDs.find(objectID);
            return it != newIDs.end() ? it->second : objectID;
        });
    }
    return {};
}

void NSManagedObjectContext::mergeChangesFromContextDidSaveNotification(const NSDictionary& userInfo) {
    auto& d = *_d;
    if (!d.coordinator || !selfOf(*this)) {
        return;
    }
    auto idsFor = [&](const std::string& idKey, const std::string& objectKey) {
        auto ids = NSManagedObjectIDsInUserInfo(userInfo, idKey);
        // IDs are preferred. The objects themselves serve only when the notification has no IDs,
        // and only their IDs are taken from them.
        if (ids.empty()) {
            for (auto& object : NSManagedObjectsInUserInfo(userInfo, objectKey)) {
                if (auto objectID = object->objectID()) {
                    ids.push_back(objectID);
                }
            }
        }
        std::vector<IDPtr> result;
        for (auto& objectID : ids) {
            // IDs of stores this context does not have, and temporary ones, mean nothing here and
            // are left out.
            if (auto normalized = normalizeID(d, objectID); normalized && !normalized->isTemporaryID()) {
                result.push_back(normalized);
            }
        }
        return result;
    };
    // Deletions come first. They take the objects out of the registry, so the updates below do not
    // find them. Unsaved changes to an object deleted elsewhere are given up.
    for (auto& objectID : idsFor(NSDeletedObjectIDsKey, NSDeletedObjectsKey)) {
        if (auto object = registeredObject(d, objectID)) {
            auto& o = O(*object);
            o.deleted = true;
            o.changedAttributes.clear();
            o.changedToOne.clear();
            o.changedToMany.clear();
            o.toManyDeltas.clear();
            d.pendingUpdated.remove(object.get());
            d.pendingRefreshed.remove(object.get());
            d.pendingDeleted.add(object);
            detach(d, *object);
        }
    }
    // The objects another context saved take the rows the save handed over; the others are read
    // again together, one read per store under one hold of the store lock, so that a merge does
    // not wait for a writer once per object.
    auto savedRows =
        std::dynamic_pointer_cast<SavedRows>(NSDictionaryValue(userInfo, kSavedRowsKey).object());
    std::map<std::shared_ptr<NSPersistentStore>, std::vector<ObjectPtr>> loadedByStore;
    for (auto& objectID : idsFor(NSUpdatedObjectIDsKey, NSUpdatedObjectsKey)) {
        auto object = registeredObject(d, objectID);
        // Objects that are not registered are of no interest here, and those still inserted have
        // no stored state.
        if (!object || O(*object).inserted || !O(*object).loaded) {
            continue; // nothing to refresh: a fault loads the stored values when it is next used
        }
        auto store = storeOfID(d, objectID);
        if (!store) {
            continue;
        }
        if (const StoredRow* row = savedRows ? savedRows->rowFor(*objectID) : nullptr) {
            // A merge that comes late finds the object newer already (it read or merged a later
            // save): the older row is not put back.
            if (row->version >= O(*object).version) {
                refreshMergingStoredRow(*this, object, store, row, UnchangedLists::Release);
            }
            continue;
        }
        loadedByStore[store].push_back(std::move(object));
    }
    auto model = modelOf(d);
    for (auto& [store, objects] : loadedByStore) {
        if (!model) {
            break;
        }
        std::vector<int64_t> pks;
        pks.reserve(objects.size());
        for (auto& object : objects) {
            pks.push_back(O(*object).objectID->primaryKey());
        }
        std::expected<std::map<int64_t, StoredRow>, NSError> rows;
        {
            // The lock covers only the read. The objects are refreshed, and their observers told,
            // after it is released.
            std::lock_guard lock(d.coordinator->storeLock());
            rows = store->backend().loadRows(pks, *model);
        }
        if (!rows) {
            report(rows.error().localizedDescription());
            // The objects of this store keep their present values; the other stores are still
            // merged.
            continue;
        }
        for (auto& object : objects) {
            // An object without a row in the answer has been deleted meanwhile, and the null row
            // makes it leave the context.
            auto row = rows->find(O(*object).objectID->primaryKey());
            refreshMergingStoredRow(*this, object, store, row == rows->end() ? nullptr : &row->second,
                                    UnchangedLists::Release);
        }
    }
    for (auto& objectID : idsFor(NSInsertedObjectIDsKey, NSInsertedObjectsKey)) {
        if (!registeredObject(d, objectID)) {
            // New objects enter as faults, without a read. The pending set holds them until the
            // notification is posted, so observers can take them up before they are released.
            if (auto object = objectForID(*this, objectID)) {
                d.pendingInserted.add(object);
            }
        }
    }
    processPendingChanges();
}

void NSManagedObjectContext::standin_setSaveTestHook(SaveTestHook hook) {
    // While a hook is set, a save reads every saved row back from the store rather than building
    // it from memory, as the hook runs inside the transaction and may write there itself.
    _d->saveTestHook = std::move(hook);
}

std::string NSManagedObjectContext::description() const {
    return fmt::format("<NSManagedObjectContext: {}{}{}>",
                       _d->type == NSManagedObjectContextConcurrencyType::MainQueue ? "main queue"
                                                                                    : "private queue",
                       _d->name.empty() ? "" : " ", _d->name);
}
