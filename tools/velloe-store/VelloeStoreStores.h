#pragma once
// The two stores of one store folder, opened for the tool: the modern store (made when missing)
// and the older HTML store (made only when asked to).
#include "coredata/Forward.h"
#include "velloe_shared/SVStoreWriteLock.h"
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>

class SVNoteContext;
class NFPersistenceManager;

struct VelloeStores {
    std::string directory;
    std::shared_ptr<SVNoteContext> modern;
    // The older store's manager; its coordinator is nil when the store file is not there.
    std::shared_ptr<NFPersistenceManager> html;
    // A main-queue context over the older store, nullptr when it is not there.
    std::shared_ptr<NSManagedObjectContext> htmlContext;
    // Whether the older store was opened as a reader, and whether it is opened yet (a request for
    // a modern object never touches the older file); its opening's error, when it failed.
    bool readOnly = false;
    bool htmlOpened = false;
    std::optional<std::string> htmlOpenError;
};

enum class VelloeStoreOpening {
    Existing,       // both stores must be there already (the older one may be missing)
    Read,           // as Existing, opened as a reader: nothing in the folder changes
    Create,         // the folder and the modern store are made when missing
    CreateWithHTML, // the older store is made too
};

// When the older store is opened: with the modern one, or only when a request asks for it.
enum class VelloeOlderStore { opened, whenAsked };

class VelloeHostCommandLine;

// What a tool's request does with the store: reads modern objects (and an older one only when it
// names one), reads everything (a listing of both stores), or writes.
enum class VelloeStoreUse { reads, readsEverything, writes };

// Checks and opens the stores of the command line's folder for a tool's request: a writer refuses
// either file when it is no store and opens both; a reader opens the stores as a reader and, unless
// it reads everything, leaves the older file unread until a request asks for what lives there
// (VelloeOpenOlderStore), so that a damaged older file costs only the older notes. nullopt once the
// failure is said.
[[nodiscard]] std::optional<VelloeStores> VelloeOpenToolStores(const VelloeHostCommandLine& commandLine,
                                                               VelloeStoreUse use);

// Opens the stores of `directory`. Errors are one readable line.
[[nodiscard]] std::expected<VelloeStores, std::string>
VelloeOpenStores(const std::string& directory, VelloeStoreOpening opening,
                 VelloeOlderStore older = VelloeOlderStore::opened);
// Opens the older store of stores opened with VelloeOlderStore::whenAsked (once: later calls
// answer as the first did). Fails with one line naming the older file when it is no store; a
// missing file is no error (htmlContext stays nullptr).
[[nodiscard]] std::expected<void, std::string> VelloeOpenOlderStore(VelloeStores& stores);
// Why a name the modern store does not hold was not found, for a request that reads only modern
// objects: the name may be one of the older store's, so an older file that is no store is named
// as the cause; otherwise `notFound`.
[[nodiscard]] std::string VelloeNotFoundCause(VelloeStores& stores, std::string notFound);

// Why the modern store could not be read by the reads so far (a file that is no store, damaged
// pages), as one line; nullopt when every read worked.
[[nodiscard]] std::optional<std::string> VelloeStoresReadFailure(const VelloeStores& stores);

// The entries of a store folder before a request that may make a new store there, taken under
// the folder's write lock, which is held until this goes. When the folder held no note store,
// removeNewEntries() takes away what came since (the folder itself when it was not there): a store
// made for a failed load is no store anyone asked for. A folder that held a store already is left
// alone, since another program may be using what appeared in it. Holding the lock from the look
// to the removal matters: without it a second load that waited for the first could find "no store"
// before the first wrote one, fail on "already loaded", and remove the store the first one filled.
class VelloeFolderEntries {
public:
    // Makes the folder when it is missing so that its lock can be taken; the error is one line.
    [[nodiscard]] static std::expected<VelloeFolderEntries, std::string> take(const std::string& directory);
    void removeNewEntries() const;

private:
    VelloeFolderEntries() = default;
    std::string _directory;
    bool _existed = false;
    bool _heldStore = false;
    std::set<std::string> _entries;
    std::optional<SVStoreWriteLock> _lock;
};
