#pragma once
// The two stores of one store folder, opened for the tool: the modern store (made when missing)
// and the older HTML store (made only when asked to).
#include "coredata/Forward.h"
#include <expected>
#include <memory>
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
};

enum class VelloeStoreOpening {
    Existing,       // both stores must be there already (the older one may be missing)
    Create,         // the folder and the modern store are made when missing
    CreateWithHTML, // the older store is made too
};

// Opens the stores of `directory`. Errors are one readable line.
[[nodiscard]] std::expected<VelloeStores, std::string> VelloeOpenStores(const std::string& directory,
                                                                        VelloeStoreOpening opening);
