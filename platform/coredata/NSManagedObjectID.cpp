#include "coredata/NSManagedObjectID.h"
#include "coredata/NSEntityDescription.h"
#include "coredata/NSPersistentStore.h"
#include <atomic>
#include <fmt/format.h>

NSManagedObjectID::NSManagedObjectID(std::shared_ptr<NSEntityDescription> entity,
                                     std::shared_ptr<NSPersistentStore> store, std::string storeIdentifier,
                                     int64_t primaryKey)
    : _entity(std::move(entity)), _store(store), _storeIdentifier(std::move(storeIdentifier)),
      _primaryKey(primaryKey) {
    makeHash();
}

void NSManagedObjectID::makeHash() {
    _hash = std::hash<int64_t>{}(_primaryKey) ^ (std::hash<std::string>{}(_storeIdentifier) << 1) ^
            (_temporary ? 0x9e37 : 0);
}

std::shared_ptr<NSManagedObjectID>
NSManagedObjectID::makeTemporary(std::shared_ptr<NSEntityDescription> entity) {
    static std::atomic<int64_t> serial{0};
    auto objectID = std::make_shared<NSManagedObjectID>(std::move(entity), nullptr, std::string(), ++serial);
    objectID->_temporary = true;
    objectID->makeHash();
    return objectID;
}

std::string NSManagedObjectID::URIRepresentation() const {
    const std::string entityName = _entity ? _entity->name() : std::string();
    if (_temporary) {
        return fmt::format("x-coredata:///{}/t{}", entityName, _primaryKey);
    }
    return fmt::format("x-coredata://{}/{}/p{}", _storeIdentifier, entityName, _primaryKey);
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
    if (other._temporary != _temporary || other._primaryKey != _primaryKey || other._hash != _hash) {
        return false;
    }
    if (_temporary) {
        return true; // temporary serial numbers are unique in the process
    }
    const bool sameEntity =
        _entity == other._entity || (_entity && other._entity && _entity->name() == other._entity->name());
    return sameEntity && _storeIdentifier == other._storeIdentifier;
}

std::string NSManagedObjectID::description() const {
    return fmt::format("<{}>", URIRepresentation());
}

bool NSManagedObjectIDsEqual(const std::shared_ptr<NSManagedObjectID>& a,
                             const std::shared_ptr<NSManagedObjectID>& b) {
    return NSManagedObjectIDEqual{}(a, b);
}
