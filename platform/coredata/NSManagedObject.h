#pragma once
// An object of a managed object context: an entity's attributes (NSAny values) and
// relationships, its identity, and its change state.
//
// Store classes derive from it (class SVNote : public NSManagedObject) and are named on their
// entity (NSEntityDescription::setManagedObjectClass<SVNote>()), so that objects fetched or
// inserted are instances of the right class. An object belongs to the context it was fetched or
// inserted in and is used only on that context's queue.
//
// Values:
// - attributes: valueForKey / setValue with NSAny (nil is the empty NSAny); numbers are coerced
//   to the attribute's type on set. Typed reads: stringValueForKey, integerValueForKey, ...
// - to-one relationships: relatedObject / setRelatedObject (or valueForKey giving NSAny(object));
// - to-many relationships: relatedObjects (in order for an ordered relationship, else in the
//   order the objects were loaded or added), setRelatedObjects, addRelatedObject,
//   insertRelatedObject, removeRelatedObject (valueForKey gives an NSArray of objects).
// Setting one side of a relationship that has an inverse keeps the inverse up to date.
// Reading a key the entity does not have answers nil; setting it does nothing.
#include "coredata/Forward.h"
#include "foundation/NSAny.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "foundation/NSTypes.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace coredata_detail {
struct ObjectData;
class ContextAccess;
} // namespace coredata_detail

class NSManagedObject : public NSObject {
public:
    NSManagedObject();
    ~NSManagedObject() override;
    NSManagedObject(const NSManagedObject&) = delete;
    NSManagedObject& operator=(const NSManagedObject&) = delete;

    std::shared_ptr<NSEntityDescription> entity() const;
    // The current ID (temporary until the object is saved).
    std::shared_ptr<NSManagedObjectID> objectID() const;
    // nullptr once the object was removed from its context (deleted and saved, rolled back
    // insertion, reset, or deleted by a merged save).
    std::shared_ptr<NSManagedObjectContext> managedObjectContext() const;

    // Change state relative to the store.
    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool hasChanges() const;
    // Whether the object's values have not been loaded from the store yet.
    bool isFault() const;

    // Changed values since the last save or refresh, by key: attributes as their value,
    // to-one relationships as the object (nil when cleared), to-many relationships as an NSArray
    // of objects.
    NSDictionary changedValues() const;
    // Whether the key's value changed since the last save or refresh, without a copy of any value.
    bool hasChangedValueForKey(const std::string& key) const;
    // The values as last loaded from or saved to the store, for the given keys (all attributes
    // and relationships when empty).
    NSDictionary committedValuesForKeys(const std::vector<std::string>& keys = {}) const;

    // Key-value access.
    NSAny valueForKey(const std::string& key) const;
    void setValue(const NSAny& value, const std::string& key);
    // The same, taking the value over: a large value (a table's stored data, say) is not copied.
    void setValue(NSAny&& value, const std::string& key);
    // Calls `read` with the value of the key where the object holds it, without a copy (a table's
    // stored data can be tens of megabytes); `read` must not change the object.
    void readValueForKey(const std::string& key, const std::function<void(const NSAny&)>& read) const;
    // Dotted key paths through to-one relationships ("folder.title").
    NSAny valueForKeyPath(const std::string& keyPath) const;

    // Typed attribute reads; nullopt (or the fallback) when nil or of another type.
    std::optional<std::string> stringValueForKey(const std::string& key) const;
    int64_t integerValueForKey(const std::string& key, int64_t fallback = 0) const;
    double doubleValueForKey(const std::string& key, double fallback = 0) const;
    bool boolValueForKey(const std::string& key, bool fallback = false) const;
    std::optional<NSDate> dateValueForKey(const std::string& key) const;
    std::optional<NSData> dataValueForKey(const std::string& key) const;

    // To-one relationships.
    std::shared_ptr<NSManagedObject> relatedObject(const std::string& key) const;
    template <class T> std::shared_ptr<T> relatedObject(const std::string& key) const {
        return std::dynamic_pointer_cast<T>(relatedObject(key));
    }
    void setRelatedObject(const std::string& key, const std::shared_ptr<NSManagedObject>& object);

    // To-many relationships.
    std::vector<std::shared_ptr<NSManagedObject>> relatedObjects(const std::string& key) const;
    template <class T> std::vector<std::shared_ptr<T>> relatedObjects(const std::string& key) const {
        std::vector<std::shared_ptr<T>> result;
        for (auto& object : relatedObjects(key)) {
            if (auto typed = std::dynamic_pointer_cast<T>(object)) {
                result.push_back(std::move(typed));
            }
        }
        return result;
    }
    NSUInteger relatedObjectCount(const std::string& key) const;
    void setRelatedObjects(const std::string& key,
                           const std::vector<std::shared_ptr<NSManagedObject>>& objects);
    // Adds at the end (nothing when already there).
    void addRelatedObject(const std::string& key, const std::shared_ptr<NSManagedObject>& object);
    // Inserts at an index of an ordered relationship (moves it when already there; the index is
    // clamped to the count).
    void insertRelatedObject(const std::string& key, const std::shared_ptr<NSManagedObject>& object,
                             NSUInteger index);
    void removeRelatedObject(const std::string& key, const std::shared_ptr<NSManagedObject>& object);
    // The IDs of the related objects without loading them (to-one: zero or one).
    std::vector<std::shared_ptr<NSManagedObjectID>>
    objectIDsForRelationshipNamed(const std::string& key) const;

    std::string description() const override;

protected:
    // Life-cycle hooks for subclasses.
    virtual void awakeFromInsert() {}
    virtual void awakeFromFetch() {} // values were loaded from the store
    virtual void willSave() {}       // may still change values
    virtual void didSave() {}
    virtual void prepareForDeletion() {} // before the delete rules run
    virtual void didTurnIntoFault() {}   // values were dropped (refresh without merging)
    // After a value changed through setValue / the relationship setters, a merge or a refresh.
    virtual void didChangeValueForKey(const std::string& key) { (void)key; }

private:
    friend class coredata_detail::ContextAccess;
    std::unique_ptr<coredata_detail::ObjectData> _d;
};
