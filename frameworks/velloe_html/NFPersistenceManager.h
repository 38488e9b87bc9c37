#pragma once
// The older HTML-format note store: its model, and the one coordinator of the process over its
// SQLite file, which lives beside the modern store in the store folder.
//
// The older store exists only where an older version of the application made it. The shared
// manager opens the file when it is there; where it is not, the older store is an empty one (a
// coordinator over an empty store in memory, which leaves no file), and a later call looks for
// the file again. A file that cannot be opened answers a nil coordinator. Only the host
// application's stand-in (the velloe-store tool) creates the file. A manager made for reading
// opens an existing file read-only, writes nothing to it and leaves no file beside it; the shared
// manager of a process whose shared note context only reads (the widgets, the preview) is one.
// Asking to create the store is a writer's request and opens it for writing whatever the manager.
#include "coredata/Forward.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include <expected>
#include <memory>
#include <mutex>
#include <string>

// Entity names of the older store.
extern const std::string NFEntityNameAccount;
extern const std::string NFEntityNameLocalAccount;
extern const std::string NFEntityNameIMAPAccount;
extern const std::string NFEntityNameEWSAccount;
extern const std::string NFEntityNameFolder;
extern const std::string NFEntityNameNote;
extern const std::string NFEntityNameNoteBody;
extern const std::string NFEntityNameAttachment;

// Files of the older store inside the store folder.
extern const std::string kNFStoreFilename;
extern const std::string kNFAttachmentsDirectoryName;

class NFPersistenceManager : public NSObject {
public:
    // A manager of the older store in `storeDirectory` (nothing is opened yet).
    explicit NFPersistenceManager(std::string storeDirectory, bool readOnly = false);
    [[nodiscard]] static std::shared_ptr<NFPersistenceManager> make(std::string storeDirectory,
                                                                    bool readOnly = false) {
        return std::make_shared<NFPersistenceManager>(std::move(storeDirectory), readOnly);
    }
    ~NFPersistenceManager() override;

    // The process's manager, for the store folder of SVStoreLocation (read on first use).
    static std::shared_ptr<NFPersistenceManager> sharedManager();
    // Forgets the shared manager, so the next sharedManager() reads the store folder again
    // (tests and the tool point the process at another folder).
    static void standin_resetSharedManager();
    // The shared manager's coordinator (nil when the older store is unavailable).
    static std::shared_ptr<NSPersistentStoreCoordinator> sharedPersistentStoreCoordinator();

    // The model of the older store (one per process, shared by every coordinator).
    static std::shared_ptr<NSManagedObjectModel> managedObjectModel();

    const std::string& storeDirectory() const { return _storeDirectory; }
    bool isReadOnly() const { return _readOnly; }
    std::string storePath() const;            // <store>/HTMLNoteStore.sqlite
    std::string attachmentsDirectory() const; // <store>/HTMLAttachments
    bool storeFileExists() const;

    // The coordinator over the store file, opened on first call when the file exists; a
    // coordinator without any store while there is no file (fetches answer nothing, saves of new
    // objects fail); nil when the file cannot be opened (the reason is logged; a later call tries
    // again).
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator();
    // Creates the store file when missing and opens it (the host application's part).
    [[nodiscard]] std::expected<std::shared_ptr<NSPersistentStoreCoordinator>, NSError> createStoreIfNeeded();
    // Why the last attempt to open the store failed; nullptr after success or when the file is
    // simply not there.
    std::shared_ptr<NSError> lastOpenError() const;

    // A new private-queue context over the coordinator (nil when unavailable).
    std::shared_ptr<NSManagedObjectContext> newBackgroundContext();

private:
    [[nodiscard]] std::expected<std::shared_ptr<NSPersistentStoreCoordinator>, NSError>
    openStore(bool readOnly);

    std::string _storeDirectory;
    bool _readOnly = false;
    mutable std::mutex _lock;
    std::shared_ptr<NSPersistentStoreCoordinator> _coordinator;
    std::shared_ptr<NSPersistentStoreCoordinator> _emptyCoordinator; // while there is no file
    std::shared_ptr<NSError> _lastOpenError;
};
