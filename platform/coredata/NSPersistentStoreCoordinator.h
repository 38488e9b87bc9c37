#pragma once
// The coordinator: a managed object model over one or more persistent stores. Contexts load and
// save through it; it may be shared by contexts of any thread (it serialises store access).
//
// Several stores may be added (a SQLite file and an in-memory store beside it). An inserted
// object is saved into the store it was assigned to (NSManagedObjectContext::assignObject), else
// the store of the object it is related to, else the first store added.
#include "coredata/Forward.h"
#include "coredata/NSPersistentStore.h"
#include "foundation/NSAny.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "foundation/NSURL.h"
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NSPersistentStoreCoordinator : public NSObject {
public:
    explicit NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model);
    [[nodiscard]] static std::shared_ptr<NSPersistentStoreCoordinator>
    make(std::shared_ptr<NSManagedObjectModel> model) {
        return std::make_shared<NSPersistentStoreCoordinator>(std::move(model));
    }
    ~NSPersistentStoreCoordinator() override;

    std::shared_ptr<NSManagedObjectModel> managedObjectModel() const { return _model; }

    // Opens (creating when missing) a store. `path` is the file of a SQLite store and ignored for
    // an in-memory store. Errors (NSCocoaErrorDomain): NSPersistentStoreInvalidTypeError for an
    // unknown type; NSPersistentStoreOpenError for a file that cannot be opened or is not a store
    // of ours (NSFilePathErrorKey names it); NSPersistentStoreIncompatibleVersionHashError for a
    // store written by a newer schema; NSManagedObjectValidationError for an invalid model.
    [[nodiscard]] std::expected<std::shared_ptr<NSPersistentStore>, NSError>
    addPersistentStore(const std::string& type, const std::string& path = {},
                       const NSDictionary& options = {});
    [[nodiscard]] std::expected<void, NSError>
    removePersistentStore(const std::shared_ptr<NSPersistentStore>& store);

    std::vector<std::shared_ptr<NSPersistentStore>> persistentStores() const;
    std::shared_ptr<NSPersistentStore> persistentStoreForIdentifier(const std::string& identifier) const;

    // The ID named by a URI string (x-coredata://<store UUID>/<Entity>/p<N>) of one of this
    // coordinator's stores. nullptr for a malformed string, a store this coordinator does not
    // have, an entity the model does not know, or a temporary ID's URI. Whether the object
    // exists is for the context to tell (existingObjectWithID).
    std::shared_ptr<NSManagedObjectID> managedObjectIDForURIRepresentation(const std::string& uri) const;
    std::shared_ptr<NSManagedObjectID> managedObjectIDForURIRepresentation(const NSURL& uri) const {
        return managedObjectIDForURIRepresentation(uri.absoluteString());
    }

    std::string description() const override;

    // For the stand-in's own use: the lock around store work.
    std::recursive_mutex& storeLock() const { return _lock; }

private:
    std::shared_ptr<NSManagedObjectModel> _model;
    mutable std::recursive_mutex _lock;
    std::vector<std::shared_ptr<NSPersistentStore>> _stores;
};
