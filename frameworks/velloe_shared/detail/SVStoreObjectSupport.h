#pragma once
// Small helpers of the store objects' accessors (internal to velloe_shared).
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSAny.h"
#include "velloe_support/SVLog.h"
#include <memory>
#include <optional>
#include <string>

namespace SVStoreSupport {

inline void setOptionalString(NSManagedObject& object, const std::string& key,
                              const std::optional<std::string>& value) {
    object.setValue(value ? NSAny(*value) : NSAny(), key);
}
inline void setOptionalData(NSManagedObject& object, const std::string& key,
                            const std::optional<NSData>& value) {
    object.setValue(value ? NSAny(*value) : NSAny(), key);
}
// Hands the bytes over instead of copying them (a long activity list is tens of megabytes).
inline void setOptionalData(NSManagedObject& object, const std::string& key, std::optional<NSData>&& value) {
    object.setValue(value ? NSAny(std::move(*value)) : NSAny(), key);
}
inline void setOptionalDate(NSManagedObject& object, const std::string& key, std::optional<NSDate> value) {
    object.setValue(value ? NSAny(*value) : NSAny(), key);
}
// Sets a value only when it differs, so that reading code does not dirty objects.
inline void setValueIfChanged(NSManagedObject& object, const std::string& key, const NSAny& value) {
    if (!(object.valueForKey(key) == value))
        object.setValue(value, key);
}

// A fresh upper-case UUID string.
std::string newIdentifier();

// The context an object belongs to, as a reference; nullptr when it left its context.
inline std::shared_ptr<NSManagedObjectContext> contextOf(const NSManagedObject& object) {
    return object.managedObjectContext();
}

// Fetches objects of an entity matching a predicate (empty on failure, which is logged).
// `propertiesToFetch`: NSFetchRequest::setPropertiesToFetch (empty: every attribute).
std::vector<std::shared_ptr<NSManagedObject>> fetch(NSManagedObjectContext& context,
                                                    const std::string& entityName,
                                                    const std::shared_ptr<NSPredicate>& predicate,
                                                    const std::vector<NSSortDescriptor>& sortDescriptors = {},
                                                    NSUInteger fetchLimit = 0,
                                                    const std::vector<std::string>& propertiesToFetch = {});
template <class T>
std::vector<std::shared_ptr<T>> fetchAs(NSManagedObjectContext& context, const std::string& entityName,
                                        const std::shared_ptr<NSPredicate>& predicate,
                                        const std::vector<NSSortDescriptor>& sortDescriptors = {},
                                        NSUInteger limit = 0,
                                        const std::vector<std::string>& propertiesToFetch = {}) {
    std::vector<std::shared_ptr<T>> result;
    for (auto& object : fetch(context, entityName, predicate, sortDescriptors, limit, propertiesToFetch)) {
        if (auto typed = std::dynamic_pointer_cast<T>(object))
            result.push_back(std::move(typed));
    }
    return result;
}

const SVLog& coreDataLog();

// The stored form of an identifier list (subfolder orders): a JSON array of strings.
std::vector<std::string> decodeIdentifierList(const std::optional<NSData>& data);
NSData encodeIdentifierList(const std::vector<std::string>& identifiers);

// Folders in a container's custom order: those the order names first, in its order, then the rest
// by title (case-insensitive), then identifier.
std::vector<std::shared_ptr<class SVFolder>>
sortedSubfolders(std::vector<std::shared_ptr<class SVFolder>> folders, const std::vector<std::string>& order);

// The media folder of each coordinator that an SVNoteContext opened (SVMedia falls back to the
// folder beside a SQLite store, then to a temporary folder per in-memory store).
// The in-memory store beside the coordinator's stores (archive previews import into it), added on
// first use: a process that never shows such a preview never makes one. nullptr while the
// coordinator has no store at all (the main store did not open).
std::shared_ptr<NSPersistentStore> inMemoryStoreOf(NSPersistentStoreCoordinator& coordinator);

void registerMediaDirectory(const class NSPersistentStoreCoordinator* coordinator,
                            const std::string& directory);
void unregisterMediaDirectory(const class NSPersistentStoreCoordinator* coordinator);

// A name reduced to one safe path component (no separators, not "." or ".."); `fallback` when
// nothing is left.
std::string sanitizedFilename(const std::string& name, const std::string& fallback);

// Posts on the default center (the object may be an NSManagedObjectID or a store object).
void post(const std::string& name, const NSAny& object);

} // namespace SVStoreSupport
