/*
 * Wraps object lookup, permanent IDs, saving and refreshing for managed objects, turning many
 * failures into a null or false result. The URI functions work in two steps, from string to ID
 * through a coordinator and from ID to object through the context, and they alone pass the
 * context's error on to the caller.
 */
#include "velloe_shared/SVManagedObjectAdditions.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"

std::shared_ptr<NSManagedObject> sv_existingObjectWithID(const std::shared_ptr<NSManagedObjectID>& objectID,
                                                         NSManagedObjectContext& context) {
    if (!objectID)
        return nullptr;
    auto object = context.existingObjectWithID(objectID);
    // The context's error is dropped here; a caller who needs the reason has to ask the context
    // itself.
    if (!object)
        return nullptr;
    return *object;
}

std::vector<std::shared_ptr<NSManagedObjectID>>
sv_permanentObjectIDsFromObjects(const std::vector<std::shared_ptr<NSManagedObject>>& objects) {
    std::vector<std::shared_ptr<NSManagedObjectID>> result;
    for (auto& object : objects) {
        // Objects without a permanent ID are skipped, so the result can be shorter than the input
        // and positions need not match.
        if (auto objectID = sv_permanentObjectID(object))
            result.push_back(std::move(objectID));
    }
    return result;
}

std::shared_ptr<NSManagedObjectID> sv_permanentObjectID(const std::shared_ptr<NSManagedObject>& object) {
    if (!object)
        return nullptr;
    auto objectID = object->objectID();
    // An object that already has a permanent ID is answered without needing a context.
    if (objectID && !objectID->isTemporaryID())
        return objectID;
    auto context = object->managedObjectContext();
    if (!context)
        return nullptr;
    if (auto obtained = context->obtainPermanentIDsForObjects({object}); !obtained) {
        SVStoreSupport::coreDataLog().error("Cannot obtain a permanent ID {object: %@, error: %@}",
                                            object->description(), obtained.error().description());
        return nullptr;
    }
    // The ID is read again because the one fetched above is the temporary one; the object carries
    // its permanent ID only after the call.
    objectID = object->objectID();
    return objectID && !objectID->isTemporaryID() ? objectID : nullptr;
}

bool sv_save(NSManagedObjectContext& context) {
    // With no changes this answers true without calling save, so true does not mean that anything
    // was written.
    if (!context.hasChanges())
        return true;
    auto saved = context.save();
    if (!saved) {
        SVStoreSupport::coreDataLog().error("Error saving context %@: %@", context.name(),
                                            saved.error().description());
        return false;
    }
    return true;
}

bool sv_isMainThreadContext(const NSManagedObjectContext& context) {
    return context.concurrencyType() == NSMainQueueConcurrencyType;
}

void sv_refreshObject(NSManagedObjectContext& context, const std::shared_ptr<NSManagedObject>& object,
                      bool mergeChanges) {
    if (object)
        context.refreshObject(object, mergeChanges);
}

std::shared_ptr<NSManagedObjectID>
sv_managedObjectIDForURIString(const NSPersistentStoreCoordinator& coordinator,
                               const std::string& uriString) {
    return coordinator.managedObjectIDForURIRepresentation(uriString);
}

std::expected<std::shared_ptr<NSManagedObject>, NSError>
sv_existingObjectForURIString(NSManagedObjectContext& context, const std::string& uriString,
                              std::shared_ptr<NSManagedObjectID>* objectID) {
    return sv_existingObjectForURIString(context.persistentStoreCoordinator(), context, uriString, objectID);
}

std::expected<std::shared_ptr<NSManagedObject>, NSError>
sv_existingObjectForURIString(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator,
                              NSManagedObjectContext& context, const std::string& uriString,
                              std::shared_ptr<NSManagedObjectID>* objectID) {
    auto found = coordinator ? sv_managedObjectIDForURIString(*coordinator, uriString) : nullptr;
    // Written before the check below, so the caller's variable is overwritten with null when the
    // string names nothing, and still holds the ID when fetching the object then fails.
    if (objectID)
        *objectID = found;
    // This null is a success value, not an error: callers must test the expected first and then
    // the pointer in it.
    if (!found)
        return nullptr;
    return context.existingObjectWithID(found);
}
