/*
 * Builds, hashes, compares and prints object IDs. Each construction path ends in the constructor
 * that takes a shared store identity and caches the hash; makeTemporary then flags the new ID and
 * hashes it again. Equality uses the cached hash to turn away unequal IDs before it looks at
 * entity or store names. After construction nothing here changes an ID, which lets threads share
 * them without a lock.
 */
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSPersistentStore.h"
#include <atomic>
#include <fmt/format.h>

std::shared_ptr<const NSManagedObjectStoreIdentity>
NSManagedObjectStoreIdentity::make(std::string identifier) {
    // Temporary IDs (no store) share one.
    static const auto none = std::make_shared<const NSManagedObjectStoreIdentity>(
        NSManagedObjectStoreIdentity{std::string(), std::hash<std::string>{}(std::string())});
    if (identifier.empty()) {
        return none;
    }
    // Taken before the move below empties the string.
    const size_t hash = std::hash<std::string>{}(identifier);
    return std::make_shared<const NSManagedObjectStoreIdentity>(
        NSManagedObjectStoreIdentity{std::move(identifier), hash});
}

NSManagedObjectID::NSManagedObjectID(std::shared_ptr<NSEntityDescription> entity,
                                     std::shared_ptr<NSPersistentStore> store, std::string storeIdentifier,
                                     int64_t primaryKey)
    : NSManagedObjectID(std::move(entity), std::move(store),
                        NSManagedObjectStoreIdentity::make(std::move(storeIdentifier)), primaryKey) {
}

NSManagedObjectID::NSManagedObjectID(std::shared_ptr<NSEntityDescription> entity,
                                     std::shared_ptr<NSPersistentStore> store,
                                     std::shared_ptr<const NSManagedObjectStoreIdentity> identity,
                                     int64_t primaryKey)
    : _entity(std::move(entity)), _store(store),
      _identity(identity ? std::move(identity) : NSManagedObjectStoreIdentity::make(std::string())),
      _primaryKey(primaryKey) {
    makeHash();
}

// The entity is left out, so the same row number in the same store under two entities gives equal
// hashes, and isEqualToID has to tell them apart. Where std::hash of an integer is the integer
// itself, key 3 with store hash 5 gives 3 ^ 10 = 9 for a permanent ID.
void NSManagedObjectID::makeHash() {
    _hash = std::hash<int64_t>{}(_primaryKey) ^ (_identity->hash << 1) ^ (_temporary ? 0x9e37 : 0);
}

std::shared_ptr<NSManagedObjectID>
NSManagedObjectID::makeTemporary(std::shared_ptr<NSEntityDescription> entity) {
    // Shared by all threads, hence atomic. The increment comes first, so serials start at 1.
    static std::atomic<int64_t> serial{0};
    auto objectID = std::make_shared<NSManagedObjectID>(std::move(entity), nullptr, std::string(), ++serial);
    objectID->_temporary = true;
    // The constructor hashed with _temporary still false; the hash must follow the flag before the
    // ID is handed out as a key.
    objectID->makeHash();
    return objectID;
}

std::string NSManagedObjectID::URIRepresentation() const {
    const std::string entityName = _entity ? _entity->name() : std::string();
    if (_temporary) {
        return fmt::format("x-coredata:///{}/t{}", entityName, _primaryKey);
    }
    return fmt::format("x-coredata://{}/{}/p{}", _identity->identifier, entityName, _primaryKey);
}

bool NSManagedObjectID::isEqual(const NSObject& other) const {
    if (this == &other) {
        return true;
    }
    auto* id = dynamic_cast<const NSManagedObjectID*>(&other);
    return id && isEqualToID(*id);
}

bool NSManagedObjectID::isEqualToID(const NSManagedObjectID& other) const {
    if (this == &other) {
        return true;
    }
    // Cheap number checks first. Equal hashes prove nothing, but the store's hash is mixed in, so
    // IDs from different stores mostly stop here without a string comparison.
    if (other._temporary != _temporary || other._primaryKey != _primaryKey || other._hash != _hash) {
        return false;
    }
    if (_temporary) {
        return true; // temporary serial numbers are unique in the process
    }
    // Names count as well as pointers, so IDs made from two separately built models can still
    // match.
    const bool sameEntity =
        _entity == other._entity || (_entity && other._entity && _entity->name() == other._entity->name());
    // IDs that share one identity object skip the string comparison. The store pointer itself is
    // not compared, so equality still holds once the store is gone.
    return sameEntity &&
           (_identity == other._identity || _identity->identifier == other._identity->identifier);
}

std::string NSManagedObjectID::description() const {
    return fmt::format("<{}>", URIRepresentation());
}

bool NSManagedObjectIDsEqual(const std::shared_ptr<NSManagedObjectID>& a,
                             const std::shared_ptr<NSManagedObjectID>& b) {
    return NSManagedObjectIDEqual{}(a, b);
}
