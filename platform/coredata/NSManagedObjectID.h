#pragma once
// The identity of a managed object: its entity and its row in a persistent store.
//
// An inserted object has a temporary ID until it is saved (or obtainPermanentIDsForObjects runs);
// then it gets a permanent one. A permanent ID has a stable URI string form
//   x-coredata://<store UUID>/<Entity>/p<N>
// that the coordinator turns back into an ID (managedObjectIDForURIRepresentation). The URI of a
// temporary ID has the form x-coredata:///<Entity>/t<N> and names nothing outside its context.
// IDs are immutable values shared between threads; compare them with isEqual (or the
// NSManagedObjectIDEqual / NSManagedObjectIDHash helpers in containers), not by pointer.
#include "coredata/Forward.h"
#include "foundation/NSObject.h"
#include <cstdint>
#include <memory>
#include <string>

// A store's identifier as the IDs of its objects share it, with its hash: made once per store
// (NSPersistentStore::objectIDIdentity), not copied into every ID.
struct NSManagedObjectStoreIdentity {
    std::string identifier;
    size_t hash = 0;
    [[nodiscard]] static std::shared_ptr<const NSManagedObjectStoreIdentity> make(std::string identifier);
};

class NSManagedObjectID : public NSObject {
public:
    // Made by the stand-in only (contexts and coordinators).
    NSManagedObjectID(std::shared_ptr<NSEntityDescription> entity, std::shared_ptr<NSPersistentStore> store,
                      std::string storeIdentifier, int64_t primaryKey);
    NSManagedObjectID(std::shared_ptr<NSEntityDescription> entity, std::shared_ptr<NSPersistentStore> store,
                      std::shared_ptr<const NSManagedObjectStoreIdentity> identity, int64_t primaryKey);
    [[nodiscard]] static std::shared_ptr<NSManagedObjectID>
    makeTemporary(std::shared_ptr<NSEntityDescription> entity);

    std::shared_ptr<NSEntityDescription> entity() const { return _entity; }
    // The store the object lives in; nullptr for a temporary ID (or after the store was removed).
    std::shared_ptr<NSPersistentStore> persistentStore() const { return _store.lock(); }
    const std::string& storeIdentifier() const { return _identity->identifier; }
    bool isTemporaryID() const { return _temporary; }
    // The row number in the store (permanent IDs), or the serial number of a temporary ID.
    int64_t primaryKey() const { return _primaryKey; }

    std::string URIRepresentation() const;

    bool isEqual(const NSObject& other) const override;
    bool isEqualToID(const NSManagedObjectID& other) const;
    size_t hash() const override { return _hash; }
    std::string description() const override; // the URI between angle brackets

private:
    std::shared_ptr<NSEntityDescription> _entity;
    std::weak_ptr<NSPersistentStore> _store;
    std::shared_ptr<const NSManagedObjectStoreIdentity> _identity; // never null
    int64_t _primaryKey = 0;
    bool _temporary = false;
    size_t _hash = 0; // made once: IDs key the contexts' tables and are looked up on every read
    void makeHash();
};

// Equality and hash of shared IDs, for unordered containers keyed by ID.
struct NSManagedObjectIDHash {
    size_t operator()(const std::shared_ptr<NSManagedObjectID>& objectID) const {
        return objectID ? objectID->hash() : 0;
    }
};
struct NSManagedObjectIDEqual {
    bool operator()(const std::shared_ptr<NSManagedObjectID>& a,
                    const std::shared_ptr<NSManagedObjectID>& b) const {
        if (!a || !b) {
            return a == b;
        }
        return a->isEqualToID(*b);
    }
};
// Both nil, or equal IDs.
bool NSManagedObjectIDsEqual(const std::shared_ptr<NSManagedObjectID>& a,
                             const std::shared_ptr<NSManagedObjectID>& b);
