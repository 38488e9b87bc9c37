/*
 * Opens the modern note store of a folder and, at once or on demand, the older HTML store beside
 * it, and undoes what a failed load left in the folder. A command comes in through
 * VelloeOpenToolStores, which picks the opening mode and calls VelloeOpenStores; a deferred older
 * store is opened later by VelloeOpenOlderStore, which records its outcome in the VelloeStores it
 * is given. VelloeFolderEntries stands apart from that path: it must be taken before new store
 * files are made, because any store file it finds makes removeNewEntries leave the whole folder
 * alone. Errors travel back as one readable line that starts with the path concerned.
 */
#include "VelloeStoreStores.h"
#include "coredata/CoreData.h"
#include "host_kit/VelloeHostKit.h"
#include "velloe_html/NFPersistenceManager.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVStoreLocation.h"
#include <filesystem>
#include <fmt/format.h>
#include <vector>

std::expected<VelloeStores, std::string>
VelloeOpenStores(const std::string& directory, VelloeStoreOpening opening, VelloeOlderStore older) {
    VelloeStores stores;
    // The path is made absolute and tidied as text, so the folder need not exist yet: "a/../b"
    // asked for in /home/u becomes /home/u/b. Later opens and messages use this form and no longer
    // depend on the working directory.
    stores.directory = std::filesystem::absolute(directory).lexically_normal().string();
    bool createHTMLStore = opening == VelloeStoreOpening::CreateWithHTML;
    std::error_code error;
    // Existing and Read never make a folder, so a mistyped path is reported here instead of
    // becoming a new empty store.
    if ((opening == VelloeStoreOpening::Existing || opening == VelloeStoreOpening::Read) &&
        !std::filesystem::is_regular_file(std::filesystem::path(stores.directory) / kSVModernStoreFilename,
                                          error)) {
        return std::unexpected(
            fmt::format("{}: there is no note store here (velloe-store init makes one)", stores.directory));
    }
    if (opening != VelloeStoreOpening::Existing && opening != VelloeStoreOpening::Read) {
        std::filesystem::create_directories(stores.directory, error);
    }
    // For Existing and Read, `error` is clear by now, because the file test above succeeded. A
    // folder that was already there is no error for the creating modes either.
    if (error || !std::filesystem::is_directory(stores.directory)) {
        return std::unexpected(
            fmt::format("{}: cannot make the store folder: {}", stores.directory, error.message()));
    }
    SVNoteContextConfiguration configuration;
    configuration.storeDirectory = stores.directory;
    // list and show only read: the files are opened as a reader opens them, so that nothing in the
    // folder changes (no log, no new schema) and a read-only folder reads like any other.
    configuration.readOnly = opening == VelloeStoreOpening::Read;
    // The host application's own store: no extension bits.
    stores.modern = SVNoteContext::make(SVNoteContextOptionNoCloudSync, configuration);
    // make hands back a context even when the database did not open, so the error has to be asked
    // for before the context is used.
    if (auto openError = stores.modern->databaseOpenError()) {
        return std::unexpected(
            fmt::format("{}: the note store cannot be opened: {}",
                        (std::filesystem::path(stores.directory) / kSVModernStoreFilename).string(),
                        openError->localizedDescription()));
    }
    // Kept because the older store may be opened much later, and it must then follow the same
    // read-only choice.
    stores.readOnly = configuration.readOnly;
    // CreateWithHTML returns from inside this branch, so `older` has no effect on it.
    if (createHTMLStore) {
        stores.html = NFPersistenceManager::make(stores.directory, configuration.readOnly);
        auto created = stores.html->createStoreIfNeeded();
        if (!created) {
            return std::unexpected(fmt::format("{}: the HTML note store cannot be opened: {}",
                                               stores.html->storePath(),
                                               created.error().localizedDescription()));
        }
        // Marks the older store as dealt with; otherwise VelloeOpenOlderStore would build a second
        // manager and context over this one.
        stores.htmlOpened = true;
        stores.htmlContext = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
        stores.htmlContext->setPersistentStoreCoordinator(*created);
        stores.htmlContext->setName("velloe-store HTML context");
        return stores;
    }
    if (older == VelloeOlderStore::opened) {
        if (auto opened = VelloeOpenOlderStore(stores); !opened)
            return std::unexpected(opened.error());
    }
    return stores;
}

// Opens the older store at most once per VelloeStores. htmlOpened means "tried", not "succeeded":
// a repeated call returns the stored error, or success if there was none. Success does not promise
// a store, so callers must still check htmlContext.
std::expected<void, std::string> VelloeOpenOlderStore(VelloeStores& stores) {
    if (stores.htmlOpened) {
        if (stores.htmlOpenError)
            return std::unexpected(*stores.htmlOpenError);
        return {};
    }
    // Set before the attempt, so that a failure below is remembered and not tried again.
    stores.htmlOpened = true;
    const std::string path = (std::filesystem::path(stores.directory) / kNFStoreFilename).string();
    // Bytes that are plainly no database are named before anything opens them.
    if (auto refused = VelloeHostStoreFileRefusal(path)) {
        stores.htmlOpenError = *refused;
        return std::unexpected(*refused);
    }
    stores.html = NFPersistenceManager::make(stores.directory, stores.readOnly);
    auto coordinator = stores.html->persistentStoreCoordinator();
    // No coordinator and no error means there is no older store to open. That counts as success
    // and leaves htmlContext unset.
    if (!coordinator && stores.html->lastOpenError()) {
        stores.htmlOpenError =
            fmt::format("{}: the HTML note store cannot be opened: {}", stores.html->storePath(),
                        stores.html->lastOpenError()->localizedDescription());
        return std::unexpected(*stores.htmlOpenError);
    }
    if (coordinator) {
        stores.htmlContext = NSManagedObjectContext::make(NSMainQueueConcurrencyType);
        stores.htmlContext->setPersistentStoreCoordinator(coordinator);
        stores.htmlContext->setName("velloe-store HTML context");
    }
    return {};
}

// Only `writes` opens the stores for writing. `reads` puts off the older store until it is asked
// for, so a damaged one does not stop a command that never needs it; the other uses open it
// straight away.
std::optional<VelloeStores> VelloeOpenToolStores(const VelloeHostCommandLine& commandLine,
                                                 VelloeStoreUse use) {
    const bool olderWhenAsked = use == VelloeStoreUse::reads;
    if (!commandLine.requireExistingStore(olderWhenAsked ? VelloeHostCommandLine::OlderStore::onlyWhenRead
                                                         : VelloeHostCommandLine::OlderStore::checked))
        return std::nullopt;
    auto stores = VelloeOpenStores(commandLine.storeDirectory(),
                                   use == VelloeStoreUse::writes ? VelloeStoreOpening::Existing
                                                                 : VelloeStoreOpening::Read,
                                   olderWhenAsked ? VelloeOlderStore::whenAsked : VelloeOlderStore::opened);
    if (!stores) {
        commandLine.failure(stores.error());
        return std::nullopt;
    }
    return std::move(*stores);
}

// "Not found" holds only if the older store could be looked at too. When it cannot be opened, that
// error is returned instead, since the missing item may be in there.
std::string VelloeNotFoundCause(VelloeStores& stores, std::string notFound) {
    if (auto opened = VelloeOpenOlderStore(stores); !opened)
        return opened.error();
    return notFound;
}

// Records what the folder held, under the write lock, which the result then keeps. Whether the
// folder and the lock file existed is noted first, because the steps below create both.
std::expected<VelloeFolderEntries, std::string> VelloeFolderEntries::take(const std::string& directory) {
    VelloeFolderEntries entries;
    entries._directory = std::filesystem::absolute(directory).lexically_normal().string();
    std::error_code error;
    entries._existed = std::filesystem::is_directory(entries._directory, error);
    const auto lockFile = std::filesystem::path(entries._directory) / kSVStoreWriteLockFilename;
    const bool lockFileWasThere = std::filesystem::exists(lockFile, error);
    std::optional<SVStoreWriteLock> lock;
    // A failed load that held the lock before this one may have taken the folder away with the
    // lock file in it; the lock of a file no longer in the folder orders nothing, so look again.
    for (int attempt = 0; !lock && attempt < 8; ++attempt) {
        std::filesystem::create_directories(entries._directory, error);
        if (error || !std::filesystem::is_directory(entries._directory)) {
            return std::unexpected(
                fmt::format("{}: cannot make the store folder: {}", entries._directory, error.message()));
        }
        auto acquired = SVStoreWriteLock::acquire(entries._directory);
        if (!acquired) {
            if (!entries._existed)
                std::filesystem::remove_all(entries._directory, error);
            return std::unexpected(
                fmt::format("{}: {}", entries._directory, acquired.error().localizedDescription()));
        }
        // If the lock file has vanished, `acquired` is dropped at the end of this pass and the
        // next pass makes the folder again. After eight such passes the request fails.
        if (std::filesystem::exists(lockFile, error))
            lock.emplace(std::move(*acquired));
    }
    if (!lock)
        return std::unexpected(fmt::format("{}: the store folder keeps going away", entries._directory));
    entries._lock = std::move(lock);
    // What is here now, under the lock, is someone else's; a store that another load finished
    // while this one waited keeps the whole folder.
    entries._heldStore =
        std::filesystem::exists(std::filesystem::path(entries._directory) / kSVModernStoreFilename, error) ||
        std::filesystem::exists(std::filesystem::path(entries._directory) / kNFStoreFilename, error);
    // The names matter only for a folder that was there without a store: a new folder is removed
    // whole, and one with a store is not touched.
    if (entries._existed && !entries._heldStore) {
        for (const auto& entry : std::filesystem::directory_iterator(entries._directory, error)) {
            entries._entries.insert(entry.path().filename().string());
        }
        // A lock file this request made is its own to take away again.
        if (!lockFileWasThere)
            entries._entries.erase(kSVStoreWriteLockFilename);
    }
    return entries;
}

// Compares top-level names only. If the folder held "a.txt" and now holds "a.txt" and "b", just
// "b" goes, with everything in it; a change inside an entry that was already there stays.
void VelloeFolderEntries::removeNewEntries() const {
    if (_heldStore) {
        return;
    }
    std::error_code error;
    // This takes the lock file away as well, which is the case the retry loop in take allows for.
    if (!_existed) {
        std::filesystem::remove_all(_directory, error);
        return;
    }
    // Collected first and removed afterwards, because deleting entries during a directory
    // iteration leaves it unspecified what the iterator still returns.
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(_directory, error)) {
        if (!_entries.contains(entry.path().filename().string())) {
            made.push_back(entry.path());
        }
    }
    for (const auto& path : made) {
        std::filesystem::remove_all(path, error);
    }
}

// Covers the modern store only and reports the first failure found. No value means that no failure
// was recorded, or that there is no modern store or coordinator to ask.
std::optional<std::string> VelloeStoresReadFailure(const VelloeStores& stores) {
    auto coordinator = stores.modern ? stores.modern->persistentStoreCoordinator() : nullptr;
    if (!coordinator)
        return std::nullopt;
    for (const auto& store : coordinator->persistentStores()) {
        if (auto failure = store->standin_readFailure()) {
            return fmt::format("{}: the note store cannot be read: {}",
                               (std::filesystem::path(stores.directory) / kSVModernStoreFilename).string(),
                               VelloeHostStoreErrorText(*failure));
        }
    }
    return std::nullopt;
}
