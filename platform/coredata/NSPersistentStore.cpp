/*
 * A store joins fixed facts (type, path, options) with a backend that does the file work. Reads of
 * the UUID and of metadata take the coordinator's lock while a coordinator is alive, except that
 * an opened backend gives its UUID without it. Metadata set but not yet saved waits in a map and
 * is laid over the saved values on each read.
 */
#include "coredata/NSPersistentStore.h"
#include "coredata/NSManagedObjectID.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "coredata/detail/StoreBackend.h"
#include "foundation/ConstantInitialization.h"
#include <fmt/format.h>
#include <mutex>

NSPersistentStore::NSPersistentStore(std::string type, std::string path, NSDictionary options,
                                     std::unique_ptr<coredata_detail::StoreBackend> backend)
    : _type(std::move(type)), _path(std::move(path)), _options(std::move(options)),
      _backend(std::move(backend)) {
}

NSPersistentStore::~NSPersistentStore() = default;

const std::string& NSPersistentStore::identifier() const {
    if (_backend->opened()) {
        return _backend->uuid();
    }
    // Finishing a reader's open reads the file: under the coordinator's lock, like every read.
    auto coordinator = _coordinator.lock();
    // Stays empty when the coordinator is gone, and the read then runs unlocked. The mutex is
    // recursive because callers such as metadata() may already hold it.
    std::unique_lock<std::recursive_mutex> lock;
    if (coordinator)
        lock = std::unique_lock(coordinator->storeLock());
    return _backend->uuid();
}

std::shared_ptr<NSError> NSPersistentStore::standin_readFailure() const {
    auto failure = _backend->readFailure();
    return failure ? std::make_shared<NSError>(std::move(*failure)) : nullptr;
}

std::shared_ptr<NSError> NSPersistentStore::standin_firstReadFailure() {
    auto failure = coredata_detail::StoreBackend::firstReadFailureInProcess();
    return failure ? std::make_shared<NSError>(std::move(*failure)) : nullptr;
}

std::shared_ptr<const NSManagedObjectStoreIdentity> NSPersistentStore::objectIDIdentity() const {
    if (auto identity = _identity.load(std::memory_order_acquire)) {
        return identity;
    }
    // Comes before the opened() test below, because asking for the identifier can itself finish
    // the open.
    auto identity = NSManagedObjectStoreIdentity::make(identifier());
    // An identity made before the store is open, or with an empty identifier, is returned but not
    // kept, so the next call builds it again.
    if (_backend->opened() && !identity->identifier.empty()) {
        _identity.store(identity, std::memory_order_release); // the identifier changes no more
    }
    return identity;
}

NSDictionary NSPersistentStore::metadata() const {
    NSDictionary metadata;
    std::map<std::string, std::string> values;
    {
        auto coordinator = _coordinator.lock();
        std::unique_lock<std::recursive_mutex> lock;
        if (coordinator)
            lock = std::unique_lock(coordinator->storeLock());
        // A failed load leaves the map empty; pending values and the two built-in keys are still
        // reported.
        if (auto saved = _backend->loadMetadata())
            values = std::move(*saved);
        for (auto& [key, value] : _pendingMetadata)
            values[key] = value;
    }
    // An empty text marks a removed key, which setMetadata leaves in the pending map, so it is
    // left out here.
    for (auto& [key, value] : values) {
        if (!value.empty())
            metadata[key] = NSAny(value);
    }
    // Set last, so that saved values under these two keys cannot replace the real ones.
    metadata[NSStoreUUIDKey] = NSAny(identifier());
    metadata[NSStoreTypeKey] = NSAny(_type);
    return metadata;
}

std::string NSPersistentStore::description() const {
    return fmt::format("<NSPersistentStore: {} {} {}>", _type, identifier(), _path);
}

// The constants NSPersistentStore.h declares, defined once for the whole program;
// ConstantInitialization.h says why they carry an initialization priority.
VELLOE_CONSTANT_INIT const std::string NSSQLiteStoreType = "SQLite";
VELLOE_CONSTANT_INIT const std::string NSInMemoryStoreType = "InMemory";
VELLOE_CONSTANT_INIT const std::string NSPersistentStoreTimeoutOption = "NSPersistentStoreTimeoutOption";
VELLOE_CONSTANT_INIT const std::string NSReadOnlyPersistentStoreOption = "NSReadOnlyPersistentStoreOption";
VELLOE_CONSTANT_INIT const std::string NSStoreUUIDKey = "NSStoreUUID";
VELLOE_CONSTANT_INIT const std::string NSStoreTypeKey = "NSStoreType";
