#pragma once
// The note context: the modern store of one store folder, opened once per process as the shared
// context. It holds the persistent container (the SQLite store "NoteStore.sqlite" and an
// in-memory store beside it for archive previews), the main-queue context, and two private-queue
// contexts for background work (worker) and consistent reads (snapshot).
//
//   SVNoteContext::startSharedContextWithOptions(0x222);
//   auto context = SVNoteContext::sharedContext();
//   if (!context || context->databaseOpenError()) ...;
//   context->managedObjectContext()->performBlockAndWait([&] { ... });
#include "coredata/NSManagedObjectContext.h"
#include "coredata/NSPersistentContainer.h"
#include "foundation/NSError.h"
#include "foundation/NSObject.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// Start options. A process records the options it started the shared context with; the
// stand-in keeps no cloud connection, so they change nothing in how the store opens.
enum : uint64_t {
    SVNoteContextOptionAppGroupStore = 0x2, // the store of the application group
    SVNoteContextOptionExtension = 0x20,    // an app extension, not the application
    SVNoteContextOptionWidgetExtension = 0x40,
    SVNoteContextOptionShareExtension = 0x10,
    SVNoteContextOptionNoCloudSync = 0x200, // never talks to the cloud itself
    SVNoteContextOptionWritesShareItems = 0x10000,
};

// A context opened by an extension that does not write share items (the widgets, the preview)
// only reads: the store file is opened read-only and must exist already; a folder without the
// modern store (one that only the older store holds, say) gets an empty store in memory and no
// file; nothing adds a local account or any other file to the folder.
//
// Where a context's store lives (tests make independent contexts with their own folder or in
// memory).
struct SVNoteContextConfiguration {
    // The store folder; empty: SVStoreLocation::storeDirectory().
    std::string storeDirectory;
    // No SQLite file: the store is in memory only (media go to a temporary folder).
    bool inMemory = false;
    // Opened as a reader is, whatever the options (a host's request that only reads).
    bool readOnly = false;
};

class SVNoteContext : public NSObject {
    // The key that only make() can name: std::make_shared needs a public constructor.
    struct MakeKey {
        explicit MakeKey() = default;
    };

public:
    // Starts the shared context once per process; later calls change nothing (their options are
    // not recorded). The store folder is SVStoreLocation's.
    static void startSharedContextWithOptions(uint64_t options);
    static void startSharedContextWithOptions(uint64_t options,
                                              const SVNoteContextConfiguration& configuration);
    // nullptr until started.
    static std::shared_ptr<SVNoteContext> sharedContext();
    // Forgets the shared context (tests).
    static void standin_resetSharedContextForTesting();

    // An independent context (never nullptr; see databaseOpenError()).
    [[nodiscard]] static std::shared_ptr<SVNoteContext> make(uint64_t options,
                                                             const SVNoteContextConfiguration& configuration);
    // Reached only through make(), which does work that constructing alone would skip.
    template <class... Args>
    explicit SVNoteContext(MakeKey, Args&&... args) : SVNoteContext(std::forward<Args>(args)...) {}

private:
    SVNoteContext(uint64_t options, SVNoteContextConfiguration configuration);

public:
    ~SVNoteContext() override;

    uint64_t options() const { return _options; }
    // Whether the options are those of a reader (an extension that writes no share items).
    static bool optionsAreReadOnly(uint64_t options);
    // A reader's context over a store folder (an in-memory store leaves nothing on disk, so a
    // reader may fill it).
    bool isReadOnly() const {
        return (optionsAreReadOnly(_options) || _configuration.readOnly) && !_configuration.inMemory;
    }
    // nullptr when the store opened; else why it did not (a file that is no store, a store of a
    // newer version, a folder that cannot be made). The contexts exist either way but find
    // nothing.
    std::shared_ptr<NSError> databaseOpenError() const { return _databaseOpenError; }

    std::shared_ptr<NSPersistentContainer> persistentContainer() const { return _container; }
    std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const;
    // The in-memory store beside the main store (archive previews import into it), made on
    // first use; nullptr when the store did not open.
    std::shared_ptr<NSPersistentStore> inMemoryStore() const;

    // The main-queue context.
    std::shared_ptr<NSManagedObjectContext> managedObjectContext() const;
    // Private-queue contexts, made on first use and kept; use them inside performBlockAndWait.
    std::shared_ptr<NSManagedObjectContext> workerManagedObjectContext();
    std::shared_ptr<NSManagedObjectContext> snapshotManagedObjectContext();

    const std::string& storeDirectory() const { return _storeDirectory; }
    const std::string& mediaDirectory() const { return _mediaDirectory; }

    // Makes the local account when there is no account the user can use (no cloud account that
    // chose to migrate), and deletes an empty local account once such a cloud account exists.
    // Runs on the main-queue context (performBlockAndWait) under the store's write lock and saves
    // what it changed. A reader changes nothing; a local account marked for deletion keeps its
    // identifier until it is gone, so no second one is made meanwhile.
    void addOrDeleteLocalAccountIfNecessary();

    // The write lock of the store folder (see SVStoreWriteLock); an in-memory store has a lock of
    // its own in the process. `joinThisProcess`: a hold of another thread of this process is
    // shared rather than waited for (SVStoreWriteLock::acquireJoiningThisProcess).
    [[nodiscard]] std::expected<SVStoreWriteLock, NSError> lockForWriting(bool joinThisProcess = false) const;

    // Saves the main-queue context (performBlockAndWait). Failures are logged; `error` gets the
    // error (or nullptr).
    [[nodiscard]] bool save();
    [[nodiscard]] bool save(std::shared_ptr<NSError>& error);
    // Saves the main context now (what an editor does after inserting dropped attachments).
    [[nodiscard]] bool saveImmediately() { return save(); }

private:
    void open();
    // A writer settles what a writer killed in the middle of a save into both stores left
    // (SVStoreSaveJournal) before it writes anything.
    void settleInterruptedSaves();
    std::shared_ptr<NSManagedObjectContext> makeBackgroundContext(const std::string& name);

    uint64_t _options = 0;
    SVNoteContextConfiguration _configuration;
    std::string _storeDirectory;
    std::string _mediaDirectory;
    bool _ownsMediaDirectory = false;
    std::shared_ptr<NSPersistentContainer> _container;
    std::shared_ptr<NSError> _databaseOpenError;
    mutable std::mutex _mutex;
    std::shared_ptr<NSManagedObjectContext> _worker;
    std::shared_ptr<NSManagedObjectContext> _snapshot;
};

// The managed object model of the modern store (one shared instance).
std::shared_ptr<NSManagedObjectModel> SVNoteStoreManagedObjectModel();
// Keeps the store's classes linked in (programs call it once; the model references them too).
void velloe_sharedRegisterClasses();
