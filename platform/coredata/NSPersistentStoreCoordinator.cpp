/*
 * Keeps the list of open stores over one model and guards it with a recursive mutex that the
 * stores borrow for their own reads. A store is opened by its backend, checked against the UUIDs
 * already in the list, then given a weak reference back to the coordinator. That UUID is also the
 * key by which a store is found again, both directly and when an object ID is rebuilt from its
 * URI. Metadata changes are only queued on the store here.
 */
#include "coredata/NSPersistentStoreCoordinator.h"
#include "coredata/CoreDataErrors.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSManagedObjectModel.h"
#include "coredata/detail/StoreBackend.h"
#include <algorithm>
#include <charconv>
#include <fmt/format.h>

NSPersistentStoreCoordinator::NSPersistentStoreCoordinator(std::shared_ptr<NSManagedObjectModel> model)
    : _model(std::move(model)) {
    // A null model is accepted here, but addPersistentStore then fails and no URI resolves to an
    // ID.
    if (_model) {
        _model->freeze();
    }
}

NSPersistentStoreCoordinator::~NSPersistentStoreCoordinator() = default;

std::expected<std::shared_ptr<NSPersistentStore>, NSError>
NSPersistentStoreCoordinator::addPersistentStore(const std::string& type, const std::string& path,
                                                 const NSDictionary& options) {
    if (!_model) {
        return std::unexpected(NSError::withDescription(NSCocoaErrorDomain, NSManagedObjectValidationError,
                                                        "The coordinator has no model"));
    }
    if (auto valid = _model->validate(); !valid) {
        return std::unexpected(valid.error());
    }
    if (type != NSSQLiteStoreType && type != NSInMemoryStoreType) {
        return std::unexpected(NSError::withDescription(NSCocoaErrorDomain, NSPersistentStoreInvalidTypeError,
                                                        fmt::format("Unknown store type {}", type)));
    }
    // Opened before the lock is taken, so other threads' store work does not wait for it. If the
    // UUID turns out to be a duplicate, this backend is destroyed on return.
    auto backend = coredata_detail::StoreBackend::open(type, path, options, *_model);
    if (!backend) {
        return std::unexpected(backend.error());
    }
    std::lock_guard lock(_lock);
    // Duplicates are told by UUID, not by path, so one file reached through two different paths is
    // still refused the second time.
    for (auto& store : _stores) {
        if (store->identifier() == (*backend)->uuid()) {
            return std::unexpected(
                NSError::withDescription(NSCocoaErrorDomain, NSPersistentStoreOpenError,
                                         fmt::format("The store {} is already added", path)));
        }
    }
    auto store = std::make_shared<NSPersistentStore>(type, type == NSInMemoryStoreType ? std::string() : path,
                                                     options, std::move(*backend));
    // Needs a coordinator owned by a shared_ptr, as make() gives. Otherwise lock() yields null,
    // and the store's identifier() and metadata() find no coordinator whose lock to take.
    store->setPersistentStoreCoordinator(
        std::static_pointer_cast<NSPersistentStoreCoordinator>(weak_from_this().lock()));
    _stores.push_back(store);
    return store;
}

// The given dictionary replaces the whole set of text values rather than adding to it. With a=1
// and b=2 saved, setting only a=3 queues b as empty and a as 3, so metadata() then shows a=3 and
// no b. The store's UUID and type cannot be changed this way. A null store is ignored.
void NSPersistentStoreCoordinator::setMetadata(const NSDictionary& metadata,
                                               const std::shared_ptr<NSPersistentStore>& store) {
    if (!store)
        return;
    std::lock_guard lock(_lock);
    auto& pending = store->pendingMetadata();
    // Takes the same lock again on this thread, which works only because the mutex is recursive.
    // The result is a copy, so the loop below can change the pending map.
    auto current = store->metadata();
    for (auto& [key, value] : current) {
        if (key != NSStoreUUIDKey && key != NSStoreTypeKey && metadata.find(key) == metadata.end())
            pending[key] = std::string(); // removed
    }
    for (auto& [key, value] : metadata) {
        if (key == NSStoreUUIDKey || key == NSStoreTypeKey)
            continue;
        // A value that has no text form is queued as empty, which has the same effect as removing
        // the key.
        auto text = value.string();
        pending[key] = text ? *text : std::string();
    }
}

// Reads a file's metadata without adding it as a store: a read-only backend lives just for this
// call. No coordinator is involved, so no coordinator lock is taken. An in-memory type is refused,
// having no file to read.
std::expected<NSDictionary, NSError>
NSPersistentStoreCoordinator::metadataForPersistentStoreOfType(const std::string& type,
                                                               const std::string& path) {
    if (type != NSSQLiteStoreType) {
        return std::unexpected(
            NSError::withDescription(NSCocoaErrorDomain, NSPersistentStoreInvalidTypeError,
                                     fmt::format("No metadata file for store type {}", type)));
    }
    // Opening needs a model, so one empty model is made on first use and shared by later calls.
    static const auto emptyModel = NSManagedObjectModel::make();
    auto backend = coredata_detail::StoreBackend::open(
        type, path, NSDictionary{{NSReadOnlyPersistentStoreOption, NSAny(true)}}, *emptyModel);
    if (!backend)
        return std::unexpected(backend.error());
    auto values = (*backend)->loadMetadata();
    if (!values)
        return std::unexpected(values.error());
    NSDictionary metadata;
    for (auto& [key, value] : *values)
        metadata[key] = NSAny(value);
    // Written after the loop so that they win over saved values with the same keys.
    metadata[NSStoreUUIDKey] = NSAny((*backend)->uuid());
    metadata[NSStoreTypeKey] = NSAny(type);
    return metadata;
}

std::expected<void, NSError>
NSPersistentStoreCoordinator::removePersistentStore(const std::shared_ptr<NSPersistentStore>& store) {
    std::lock_guard lock(_lock);
    auto it = std::find(_stores.begin(), _stores.end(), store);
    if (it == _stores.end()) {
        return std::unexpected(NSError::withDescription(NSCocoaErrorDomain, NSPersistentStoreOperationError,
                                                        "The store is not one of the coordinator's"));
    }
    // Drops only the coordinator's reference; the store object lives on while others hold it.
    _stores.erase(it);
    return {};
}

std::vector<std::shared_ptr<NSPersistentStore>> NSPersistentStoreCoordinator::persistentStores() const {
    std::lock_guard lock(_lock);
    // Returns a copy, so the caller can walk the list after the lock is released while stores are
    // added or removed.
    return _stores;
}

std::shared_ptr<NSPersistentStore>
NSPersistentStoreCoordinator::persistentStoreForIdentifier(const std::string& identifier) const {
    std::lock_guard lock(_lock);
    for (auto& store : _stores) {
        // The comparison is exact, so a lower-case UUID does not find a store whose identifier is
        // upper-case. identifier() may take the lock already held here.
        if (store->identifier() == identifier) {
            return store;
        }
    }
    return nullptr;
}

std::shared_ptr<NSManagedObjectID>
NSPersistentStoreCoordinator::managedObjectIDForURIRepresentation(const std::string& uri) const {
    static const std::string prefix = "x-coredata://";
    if (!_model || uri.compare(0, prefix.size(), prefix) != 0) {
        return nullptr;
    }
    const std::string rest = uri.substr(prefix.size());
    const size_t slash1 = rest.find('/');
    if (slash1 == std::string::npos || slash1 == 0) {
        return nullptr; // no store (a temporary ID's URI) or nothing after it
    }
    const size_t slash2 = rest.find('/', slash1 + 1);
    // Refuses a URI with no third piece or with an empty entity name.
    if (slash2 == std::string::npos || slash2 == slash1 + 1) {
        return nullptr;
    }
    const std::string storeIdentifier = rest.substr(0, slash1);
    const std::string entityName = rest.substr(slash1 + 1, slash2 - slash1 - 1);
    const std::string reference = rest.substr(slash2 + 1);
    // Each key has just one accepted spelling: p12 passes, while p, p0, p012, p-1 and p12/x do
    // not.
    if (reference.size() < 2 || reference[0] != 'p' ||
        reference.find_first_not_of("0123456789", 1) != std::string::npos || reference[1] == '0') {
        return nullptr;
    }
    int64_t pk = 0;
    auto [end, ec] = std::from_chars(reference.data() + 1, reference.data() + reference.size(), pk);
    // Digits alone do not make a valid key: p9223372036854775808 passes the check above but is one
    // too large for int64_t, and from_chars reports that as an error.
    if (ec != std::errc() || end != reference.data() + reference.size() || pk <= 0) {
        return nullptr;
    }
    auto store = persistentStoreForIdentifier(storeIdentifier);
    auto entity = _model->entityNamed(entityName);
    if (!store || !entity) {
        return nullptr;
    }
    return std::make_shared<NSManagedObjectID>(entity, store, store->objectIDIdentity(), pk);
}

std::string NSPersistentStoreCoordinator::description() const {
    return fmt::format("<NSPersistentStoreCoordinator: {} stores>", persistentStores().size());
}
