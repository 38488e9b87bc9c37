#pragma once
// A persistent store of a coordinator: a SQLite file (NSSQLiteStoreType) or memory
// (NSInMemoryStoreType). Made by NSPersistentStoreCoordinator::addPersistentStore.
//
// The SQLite store keeps a versioned schema (PRAGMA user_version), runs in WAL mode with a busy
// timeout so that several processes can use one file at once, and writes each save in one
// transaction. Its UUID is kept in the file, so every coordinator that opens the file sees the
// same UUID in object ID URIs. An in-memory store gets a fresh UUID each time it is added.
#include "coredata/Forward.h"
#include "foundation/NSAny.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <atomic>
#include <map>
#include <memory>
#include <string>

struct NSManagedObjectStoreIdentity;

extern const std::string NSSQLiteStoreType;
extern const std::string NSInMemoryStoreType;

// Store options (NSDictionary passed to addPersistentStore).
// Seconds a SQLite store waits for another process's lock before a save fails (default 10).
extern const std::string NSPersistentStoreTimeoutOption;
// true: the SQLite file is opened read-only. It must exist and be a store; opening writes
// nothing to it and every save into it fails.
extern const std::string NSReadOnlyPersistentStoreOption;
// Metadata keys.
extern const std::string NSStoreUUIDKey;
extern const std::string NSStoreTypeKey;

// The schema version this build writes; a file with a higher user_version is refused with
// NSPersistentStoreIncompatibleVersionHashError.
inline constexpr int NSSQLiteStoreSchemaVersion = 2;

namespace coredata_detail {
class StoreBackend;
}

class NSPersistentStore : public NSObject {
public:
    NSPersistentStore(std::string type, std::string path, NSDictionary options,
                      std::unique_ptr<coredata_detail::StoreBackend> backend);
    ~NSPersistentStore() override;

    const std::string& type() const { return _type; }
    // The file path of a SQLite store; empty for an in-memory store.
    const std::string& path() const { return _path; }
    const NSDictionary& options() const { return _options; }
    // The store's UUID (upper-case text).
    const std::string& identifier() const;
    // Why the file could not be read as a store (not a store, a newer schema, damaged pages), as
    // the first read that failed so found it; nullptr while every read worked. A fetch that failed
    // answers nothing to its caller, which may take that for "no such object": a host asks here.
    std::shared_ptr<NSError> standin_readFailure() const;
    // The first such failure of any store file this process opened (its NSFilePathErrorKey names
    // the file), nullptr while there was none: a program that opened its stores in several places
    // asks here before it reports what it found.
    static std::shared_ptr<NSError> standin_firstReadFailure();
    // The same as the IDs of the store's objects share it (made once the store is open).
    std::shared_ptr<const NSManagedObjectStoreIdentity> objectIDIdentity() const;
    // NSStoreUUIDKey and NSStoreTypeKey, and the text values set through the coordinator's
    // setMetadata (as saved, with those not saved yet over them).
    NSDictionary metadata() const;
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const {
        return _coordinator.lock();
    }

    std::string description() const override;

    // For the stand-in's own use.
    coredata_detail::StoreBackend& backend() const { return *_backend; }
    // Metadata values waiting for the next save into the store (under the coordinator's lock).
    std::map<std::string, std::string>& pendingMetadata() { return _pendingMetadata; }
    void setPersistentStoreCoordinator(const std::shared_ptr<NSPersistentStoreCoordinator>& coordinator) {
        _coordinator = coordinator;
    }

private:
    std::string _type;
    std::string _path;
    NSDictionary _options;
    std::unique_ptr<coredata_detail::StoreBackend> _backend;
    std::weak_ptr<NSPersistentStoreCoordinator> _coordinator;
    std::map<std::string, std::string> _pendingMetadata;
    mutable std::atomic<std::shared_ptr<const NSManagedObjectStoreIdentity>> _identity;
};
