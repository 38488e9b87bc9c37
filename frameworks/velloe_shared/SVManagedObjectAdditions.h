#pragma once
// The store framework's additions to the platform's managed object classes, as free functions.
#include "coredata/NSManagedObject.h"
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include <expected>
#include <memory>
#include <string>
#include <vector>

// The object for the ID in the context narrowed to T; nullptr when it does not exist (any more),
// is of another class, or the ID is nil. Run on the context's queue.
std::shared_ptr<NSManagedObject> sv_existingObjectWithID(const std::shared_ptr<NSManagedObjectID>& objectID,
                                                         NSManagedObjectContext& context);
template <class T>
std::shared_ptr<T> sv_existingObjectWithID(const std::shared_ptr<NSManagedObjectID>& objectID,
                                           NSManagedObjectContext& context) {
    return std::dynamic_pointer_cast<T>(sv_existingObjectWithID(objectID, context));
}
// The existing objects of the IDs that are Ts, in order (missing ones left out).
template <class T>
std::vector<std::shared_ptr<T>>
sv_objectsFromObjectIDs(const std::vector<std::shared_ptr<NSManagedObjectID>>& objectIDs,
                        NSManagedObjectContext& context) {
    std::vector<std::shared_ptr<T>> result;
    for (auto& objectID : objectIDs) {
        if (auto object = sv_existingObjectWithID<T>(objectID, context))
            result.push_back(std::move(object));
    }
    return result;
}

// Permanent IDs of objects (inserted objects get theirs now). Objects that cannot get one are
// left out (and logged).
std::vector<std::shared_ptr<NSManagedObjectID>>
sv_permanentObjectIDsFromObjects(const std::vector<std::shared_ptr<NSManagedObject>>& objects);
std::shared_ptr<NSManagedObjectID> sv_permanentObjectID(const std::shared_ptr<NSManagedObject>& object);

// Saves when there are changes; a failure is logged and answered false.
bool sv_save(NSManagedObjectContext& context);
bool sv_isMainThreadContext(const NSManagedObjectContext& context);
void sv_refreshObject(NSManagedObjectContext& context, const std::shared_ptr<NSManagedObject>& object,
                      bool mergeChanges);
// The ID named by a URI string of one of the coordinator's stores; nullptr otherwise.
std::shared_ptr<NSManagedObjectID>
sv_managedObjectIDForURIString(const NSPersistentStoreCoordinator& coordinator, const std::string& uriString);
// The existing object of the context that a URI string names: nullptr when the string names no
// object of the context's stores (or the context has no coordinator), the context's error when
// the object cannot be had (deleted, missing from its store). The ID looked up is handed back
// through `objectID` when asked for. Run on the context's queue.
[[nodiscard]] std::expected<std::shared_ptr<NSManagedObject>, NSError>
sv_existingObjectForURIString(NSManagedObjectContext& context, const std::string& uriString,
                              std::shared_ptr<NSManagedObjectID>* objectID = nullptr);
// The same with the ID looked up among the stores of another coordinator (nil names nothing),
// as a search data source resolves identifiers before its context fetches.
[[nodiscard]] std::expected<std::shared_ptr<NSManagedObject>, NSError>
sv_existingObjectForURIString(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator,
                              NSManagedObjectContext& context, const std::string& uriString,
                              std::shared_ptr<NSManagedObjectID>* objectID = nullptr);
