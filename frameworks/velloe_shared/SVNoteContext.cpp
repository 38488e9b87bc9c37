/*
 * Opens the store of one folder, in the file, read-only or in memory, and hands out the contexts
 * that work on it. A start goes through make() to open(), which picks the store and media folder,
 * loads the store, registers the media folder and then settles a save that was cut short. Failures
 * to open are kept in _databaseOpenError rather than thrown, and later steps test it. Writers take
 * the folder's write lock first and enter the main context's queue second. One process-wide mutex
 * guards the shared instance, while _mutex guards the two background contexts made on first use.
 */
#include "velloe_shared/SVNoteContext.h"
#include "coredata/NSPersistentStoreCoordinator.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVMedia.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVStoreLocation.h"
#include "velloe_shared/SVStoreSaveJournal.h"
#include "velloe_shared/detail/SVStoreObjectSupport.h"
#include <filesystem>

namespace {

// A function-local static is built on first use, and C++ makes that thread-safe, so the shared
// context can be started from another file's static initialization.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a bare reference: read or change it only while holding sharedMutex(), as the three
// callers below do.
std::shared_ptr<SVNoteContext>& sharedInstance() {
    static std::shared_ptr<SVNoteContext> instance;
    return instance;
}

const char* const kDeviceReplicaFilename = "DeviceReplicaID";

// The replica identifier of this device for a store folder: kept in a file beside the store so
// that every process of the device records its edits under the same replica.
std::optional<std::string> deviceReplicaID(const std::string& storeDirectory) {
    auto path = (std::filesystem::path(storeDirectory) / kDeviceReplicaFilename).string();
    if (auto text = NSStringWithContentsOfFile(path)) {
        std::string trimmed = *text;
        // The file is written with a newline at its end, which has to go before the text is
        // parsed: 37 characters on disk become the 36 of the UUID. Text that still does not parse
        // is replaced by a fresh identifier.
        while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' '))
            trimmed.pop_back();
        if (NSUUID::fromString(trimmed))
            return trimmed;
    }
    std::string fresh = NSUUID().UUIDString();
    // An identifier that could not be stored is not handed out, since the next start would make a
    // different one. The caller then leaves SVNote's current replica as it is.
    if (!NSStringWriteToFile(fresh + "\n", path, true))
        return std::nullopt;
    return fresh;
}

} // namespace

// --- the shared context
// -------------------------------------------------------------------------------------

void SVNoteContext::startSharedContextWithOptions(uint64_t options) {
    startSharedContextWithOptions(options, SVNoteContextConfiguration{});
}

void SVNoteContext::startSharedContextWithOptions(uint64_t options,
                                                  const SVNoteContextConfiguration& configuration) {
    // Held across make(), so a second thread waits for the first start to finish and then finds
    // its instance. The mutex is not recursive: nothing that make() runs may call sharedContext()
    // on this thread.
    std::lock_guard lock(sharedMutex());
    if (sharedInstance())
        return;
    auto context = make(options, configuration);
    // Only a writer with an open store file gets a device replica, because looking it up may write
    // a file into the store folder. It is set before the instance is published, so whoever gets
    // the context from sharedContext() finds the replica in place.
    if (!context->databaseOpenError() && !configuration.inMemory && !context->isReadOnly()) {
        if (auto replica = deviceReplicaID(context->storeDirectory()))
            SVNote::setCurrentReplicaID(*replica);
    }
    // A context whose store failed to open is published too. Later starts return early and do not
    // try again, so callers have to look at databaseOpenError().
    sharedInstance() = std::move(context);
}

std::shared_ptr<SVNoteContext> SVNoteContext::sharedContext() {
    std::lock_guard lock(sharedMutex());
    return sharedInstance();
}

void SVNoteContext::standin_resetSharedContextForTesting() {
    std::lock_guard lock(sharedMutex());
    // Drops only this reference. The context and its store live on while another holder keeps a
    // pointer.
    sharedInstance().reset();
}

// --- making
// -------------------------------------------------------------------------------------------------------

std::shared_ptr<SVNoteContext> SVNoteContext::make(uint64_t options,
                                                   const SVNoteContextConfiguration& configuration) {
    // The constructor only records its arguments; open() does the work that can fail, and the
    // context is returned either way.
    auto context = std::make_shared<SVNoteContext>(MakeKey{}, options, configuration);
    context->open();
    return context;
}

SVNoteContext::SVNoteContext(uint64_t options, SVNoteContextConfiguration configuration)
    : _options(options), _configuration(std::move(configuration)) {
}

SVNoteContext::~SVNoteContext() {
    if (_container) {
        // The media folder is registered under the coordinator's address, so the entry is removed
        // while _container still keeps that coordinator alive. Members are destroyed only after
        // this body has run.
        if (auto coordinator = _container->persistentStoreCoordinator())
            SVStoreSupport::unregisterMediaDirectory(coordinator.get());
    }
    // Set only for in-memory contexts, whose media folder is temporary. The media of a store
    // folder must outlive the context. The error_code overload keeps a failed removal from
    // throwing out of the destructor.
    if (_ownsMediaDirectory && !_mediaDirectory.empty()) {
        std::error_code error;
        std::filesystem::remove_all(_mediaDirectory, error);
    }
}

void SVNoteContext::open() {
    // A configured folder is made absolute once, so a later change of the working directory does
    // not move the paths built from it.
    _storeDirectory = _configuration.storeDirectory.empty()
                          ? SVStoreLocation::storeDirectory()
                          : std::filesystem::absolute(_configuration.storeDirectory).string();
    _container = NSPersistentContainer::make("NoteStore", SVNoteStoreManagedObjectModel());

    if (_configuration.inMemory) {
        // A new UUID in each path keeps two in-memory contexts from sharing media or a lock file.
        // The folder is not created here; lockForWriting() makes it when needed.
        _mediaDirectory =
            (std::filesystem::temp_directory_path() / ("velloe-media-" + NSUUID().UUIDString())).string();
        _ownsMediaDirectory = true;
        _container->setPersistentStoreDescriptions(
            {NSPersistentStoreDescription{NSInMemoryStoreType, {}, {}}});
    } else if (isReadOnly()) {
        _mediaDirectory = (std::filesystem::path(_storeDirectory) / "Media").string();
        auto path = (std::filesystem::path(_storeDirectory) / kSVModernStoreFilename).string();
        std::error_code error;
        // With the error_code overload, a path that cannot be examined counts as absent, and the
        // reader gets the empty store below.
        if (std::filesystem::exists(path, error)) {
            _container->setPersistentStoreDescriptions({NSPersistentStoreDescription{
                NSSQLiteStoreType, path, NSDictionary{{NSReadOnlyPersistentStoreOption, NSAny(true)}}}});
        } else {
            // Nothing to read: an empty store that leaves no file behind.
            _container->setPersistentStoreDescriptions(
                {NSPersistentStoreDescription{NSInMemoryStoreType, {}, {}}});
        }
    } else {
        _mediaDirectory = (std::filesystem::path(_storeDirectory) / "Media").string();
        std::error_code error;
        std::filesystem::create_directories(_storeDirectory, error);
        // The error is tested rather than the return value, because create_directories also
        // returns false when the folder already exists.
        if (error) {
            _databaseOpenError =
                NSError::make(NSCocoaErrorDomain, NSFileWriteUnknownError,
                              NSDictionary{{NSLocalizedDescriptionKey,
                                            NSAny("The store folder cannot be made: " + error.message())},
                                           {NSFilePathErrorKey, NSAny(_storeDirectory)}});
            SVStoreSupport::coreDataLog().error("Cannot open note store: %@",
                                                _databaseOpenError->description());
            // Leaves before any store is loaded. _container stays set, so the accessors still
            // return contexts, but they have no store behind them.
            return;
        }
        _container->setPersistentStoreDescriptions({NSPersistentStoreDescription{
            NSSQLiteStoreType,
            (std::filesystem::path(_storeDirectory) / kSVModernStoreFilename).string(),
            {}}});
    }

    // The first error is the one kept. The test after this call relies on the handler having run
    // by the time loadPersistentStores returns.
    _container->loadPersistentStores(
        [this](const NSPersistentStoreDescription&, std::shared_ptr<NSError> error) {
            if (error && !_databaseOpenError)
                _databaseOpenError = error;
        });
    if (_databaseOpenError) {
        SVStoreSupport::coreDataLog().error("Cannot open note store: %@", _databaseOpenError->description());
        return;
    }
    auto coordinator = _container->persistentStoreCoordinator();
    SVStoreSupport::registerMediaDirectory(coordinator.get(), _mediaDirectory);
    settleInterruptedSaves();
    // Archive previews import into memory beside the store, never into the file: the in-memory
    // store is added when the first of them needs it.
}

std::shared_ptr<NSPersistentStore> SVNoteContext::inMemoryStore() const {
    auto coordinator = persistentStoreCoordinator();
    return coordinator && !_databaseOpenError ? SVStoreSupport::inMemoryStoreOf(*coordinator) : nullptr;
}

std::shared_ptr<NSPersistentStore>
SVStoreSupport::inMemoryStoreOf(NSPersistentStoreCoordinator& coordinator) {
    // One lock for every coordinator: two threads asking at once add one store, not two.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto stores = coordinator.persistentStores();
    // A coordinator without stores never opened its main one. Adding a store here would make the
    // in-memory store pass for it.
    if (stores.empty())
        return nullptr;
    // When the main store is itself in memory, as for an in-memory context or a reader without a
    // store file, the loop returns that store and no second one is added.
    for (auto& store : stores) {
        if (store->type() == NSInMemoryStoreType)
            return store;
    }
    auto inMemory = coordinator.addPersistentStore(NSInMemoryStoreType);
    if (!inMemory) {
        coreDataLog().error("Cannot add the in-memory store: %@", inMemory.error().description());
        return nullptr;
    }
    return *inMemory;
}

void SVNoteContext::settleInterruptedSaves() {
    if (isReadOnly() || _configuration.inMemory)
        return;
    std::error_code error;
    // Looked for before taking the lock, so an ordinary start, which finds no journal, does not
    // wait for other writers.
    if (!std::filesystem::exists(std::filesystem::path(_storeDirectory) / kSVStoreSaveJournalFilename, error))
        return;
    // A writer killed in the middle of a save into both stores left its journal: the pair is
    // settled before this process writes anything.
    auto lock = lockForWriting();
    if (!lock) {
        SVStoreSupport::coreDataLog().error("Cannot settle an interrupted save: %@",
                                            lock.error().description());
        return;
    }
    auto context = managedObjectContext();
    if (!context)
        return;
    // Another process may have settled the journal between the check above and getting the lock,
    // so a result without an error can still mean that nothing was done here. The lock is held to
    // the end of the function and covers the media clean-up as well.
    auto settled = SVStoreSaveJournal::recoverIfNeeded(_storeDirectory, *context);
    if (!settled) {
        SVStoreSupport::coreDataLog().error("Cannot settle an interrupted save: %@",
                                            settled.error().description());
        return;
    }
    // The media the killed writer had written for its save goes too.
    if (*settled)
        context->performBlockAndWait([&] { (void)SVMedia::removeLeftoverPendingFiles(*context); });
}

std::shared_ptr<NSPersistentStoreCoordinator> SVNoteContext::persistentStoreCoordinator() const {
    return _container ? _container->persistentStoreCoordinator() : nullptr;
}

std::shared_ptr<NSManagedObjectContext> SVNoteContext::managedObjectContext() const {
    return _container ? _container->viewContext() : nullptr;
}

// Called with _mutex held by the two accessors below, so threads asking at once for the worker or
// the snapshot share one context.
std::shared_ptr<NSManagedObjectContext> SVNoteContext::makeBackgroundContext(const std::string& name) {
    if (!_container)
        return nullptr;
    auto context = _container->newBackgroundContext();
    context->setName(name);
    return context;
}

std::shared_ptr<NSManagedObjectContext> SVNoteContext::workerManagedObjectContext() {
    std::lock_guard lock(_mutex);
    if (!_worker)
        _worker = makeBackgroundContext("Worker");
    return _worker;
}

std::shared_ptr<NSManagedObjectContext> SVNoteContext::snapshotManagedObjectContext() {
    std::lock_guard lock(_mutex);
    if (!_snapshot)
        _snapshot = makeBackgroundContext("Snapshot");
    return _snapshot;
}

// --- accounts and saving
// -------------------------------------------------------------------------------------------------

bool SVNoteContext::optionsAreReadOnly(uint64_t options) {
    // The share extension bit does not count here. For 0x222, the mask 0x60 leaves 0x20 and
    // 0x10000 is not set, so it is a reader; 0x10222 has the write bit and is a writer; 0x212
    // leaves 0 under the mask and is a writer too.
    return (options & (SVNoteContextOptionExtension | SVNoteContextOptionWidgetExtension)) != 0 &&
           (options & SVNoteContextOptionWritesShareItems) == 0;
}

std::expected<SVStoreWriteLock, NSError> SVNoteContext::lockForWriting(bool joinThisProcess) const {
    std::string folder = _storeDirectory;
    if (_configuration.inMemory) {
        // Only this process can see the store: its own media folder holds the lock file.
        std::error_code error;
        std::filesystem::create_directories(_mediaDirectory, error);
        folder = _mediaDirectory;
    }
    return joinThisProcess ? SVStoreWriteLock::acquireJoiningThisProcess(folder)
                           : SVStoreWriteLock::acquire(folder);
}

void SVNoteContext::addOrDeleteLocalAccountIfNecessary() {
    if (_databaseOpenError || isReadOnly())
        return;
    auto context = managedObjectContext();
    if (!context)
        return;
    // Another process may be making the account right now: check and save under the lock.
    auto lock = lockForWriting();
    if (!lock) {
        SVStoreSupport::coreDataLog().error("Cannot check the local account: %@", lock.error().description());
        return;
    }
    context->performBlockAndWait([&] {
        auto [cloud, local] = SVAccount::cloudKitAndLocalAccountsInContext(*context);
        bool hasUsableCloudAccount = cloud && cloud->didChooseToMigrate();
        bool changed = false;
        // Looked up by identifier only when no local account was returned, to tell an account that
        // is still being deleted from one that does not exist.
        auto departing =
            local ? nullptr : SVAccount::accountWithIdentifier(kSVLocalAccountIdentifier, *context);
        if (!local && departing && departing->markedForDeletion()) {
            SVStoreSupport::coreDataLog().info(
                "The local account is marked for deletion; not adding another");
        } else if (!local && !hasUsableCloudAccount) {
            local = SVAccount::newLocalAccountInContext(*context);
            changed = local != nullptr;
            SVStoreSupport::coreDataLog().info("Added the local account");
        } else if (local && hasUsableCloudAccount) {
            // An empty local account goes once the cloud account is in use; one with notes or
            // folders of the user's stays.
            bool holdsNotes = false;
            // Notes marked for deletion do not count, so an account holding nothing else is
            // treated as empty.
            for (auto& note : local->notes()) {
                if (!note->markedForDeletion())
                    holdsNotes = true;
            }
            if (!holdsNotes && !local->hasAnyCustomFolders()) {
                context->deleteObject(local);
                changed = true;
                SVStoreSupport::coreDataLog().info("Deleted the empty local account");
            }
        }
        if (changed) {
            // Saves the context directly because the write lock is already held here. This also
            // writes whatever else was pending in the main context.
            if (auto saved = context->save(); !saved) {
                SVStoreSupport::coreDataLog().error("Cannot save the local account change: %@",
                                                    saved.error().description());
                // Takes the failed insertion or deletion back out of the context, so that a later
                // save does not carry it along.
                context->rollback();
            }
        }
    });
}

bool SVNoteContext::save() {
    std::shared_ptr<NSError> error;
    return save(error);
}

bool SVNoteContext::save(std::shared_ptr<NSError>& error) {
    // The result at the end is read from this pointer alone, so an error left from an earlier call
    // must be cleared first.
    error.reset();
    auto context = managedObjectContext();
    if (!context) {
        error = NSError::make(
            NSCocoaErrorDomain, NSPersistentStoreSaveError,
            NSDictionary{{NSLocalizedDescriptionKey, NSAny(std::string("The note store is not open."))}});
        return false;
    }
    // Writers save under the store's write lock; the save clears what killed writers left.
    std::optional<SVStoreWriteLock> lock;
    // For a reader, or when locking fails, the lock stays empty. The save still goes ahead, but
    // the clean-up of pending media is skipped, since another writer could be using those files.
    if (!isReadOnly()) {
        if (auto locked = lockForWriting()) {
            lock.emplace(std::move(*locked));
        } else {
            SVStoreSupport::coreDataLog().error("Saving without the store's write lock: %@",
                                                locked.error().description());
        }
    }
    context->performBlockAndWait([&] {
        // A save that writes nothing leaves the clean-up to the next one that writes: it walks every
        // folder of the media, and a share ends with such a save after its own.
        const bool writes = context->hasChanges();
        // hasChanges() has to be read before this call, because a successful save leaves no
        // changes to see.
        auto saved = context->save();
        if (!saved) {
            error = std::make_shared<NSError>(saved.error());
            SVStoreSupport::coreDataLog().error("Error saving note context: %@", saved.error().description());
        } else if (lock && writes) {
            (void)SVMedia::removeLeftoverPendingFiles(*context);
        }
    });
    return !error;
}
