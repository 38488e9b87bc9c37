#pragma once
// Loads a checked fixture into the stores of a store folder, all or nothing as far as two files
// allow: under the store's write lock, the modern store's objects are saved in one save, then the
// older store's in one save; when the second save fails the first is undone, and media files
// written for a failed load are removed again (those of a killed load go with the next save).
#include "VelloeStoreFixture.h"
#include "VelloeStoreStores.h"
#include <cstddef>
#include <expected>
#include <string>

struct VelloeLoadSummary {
    size_t accounts = 0;
    size_t folders = 0;
    size_t notes = 0;
    size_t lockedNotes = 0;
    size_t attachments = 0;
    size_t htmlAccounts = 0;
    size_t htmlFolders = 0;
    size_t htmlNotes = 0;
    size_t htmlAttachments = 0;
};

// Errors are one readable line naming the fixture place that could not be loaded. The fixture's
// activity lists are handed over to the store, not copied: afterwards it holds none.
[[nodiscard]] std::expected<VelloeLoadSummary, std::string> VelloeLoadFixture(VelloeFixture& fixture,
                                                                              VelloeStores& stores);

// How to open a store folder that `fixture` is loaded into: with the older HTML store when the
// fixture holds notes for it (a folder without that store has nowhere to save them).
VelloeStoreOpening VelloeOpeningForFixture(const VelloeFixture& fixture);
