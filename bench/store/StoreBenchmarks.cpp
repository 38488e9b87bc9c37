// The note store under load: a SQLite store of 100,000 notes in 100 folders.
//   BM_FetchVisibleNotesOfFolder: the 16 visible notes of one folder (1,000 notes) in the current
//     sort order, as the folder widget fetches them, in a fresh context each time.
//   BM_OpenStoreCold: opening the store folder (coordinator, store, contexts) and answering the
//     first fetch, with a new note context each time.
// The store is made once per run in a temporary folder (not measured) and removed at exit.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <filesystem>
#include <memory>
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"

namespace {

constexpr int kNoteCount = 100000;
constexpr int kFolderCount = 100;
constexpr int kBatch = 5000;

struct BenchmarkStore {
    std::filesystem::path directory;
    std::string folderIdentifier; // the measured folder

    BenchmarkStore() {
        directory = std::filesystem::temp_directory_path() / ("velloe-bench-store-" + NSUUID().UUIDString());
        std::filesystem::create_directories(directory);
        velloe_sharedRegisterClasses();
        auto noteContext = open();
        auto context = noteContext->managedObjectContext();
        auto account = SVAccount::newLocalAccountInContext(*context);
        std::vector<std::shared_ptr<SVFolder>> folders;
        for (int i = 0; i < kFolderCount; ++i) {
            auto folder = SVFolder::newFolderInAccount(account);
            folder->setTitle("Folder " + std::to_string(i));
            folders.push_back(folder);
        }
        folderIdentifier = folders.front()->identifier();
        std::vector<std::string> folderIDs;
        for (auto& folder : folders) folderIDs.push_back(folder->identifier());
        if (!context->save()) std::abort();
        for (int i = 0; i < kNoteCount; ++i) {
            auto note = SVNote::newEmptyNoteInFolder(folders[static_cast<size_t>(i % kFolderCount)]);
            note->setAttributedString(NSAttributedString("Note " + std::to_string(i) + "\nSome text of the note."));
            note->setModificationDate(NSDate(700000000.0 + (i * 7919) % kNoteCount));
            note->setIsPinned(i % 997 == 0);
            if (i % 53 == 0) note->markForDeletion(); // invisible ones the predicate must skip
            if ((i + 1) % kBatch == 0) {
                // Save in batches and let go of the saved objects, as an importer would.
                if (!context->save()) std::abort();
                context->reset();
                for (size_t f = 0; f < folders.size(); ++f) folders[f] = SVFolder::folderWithIdentifier(folderIDs[f], *context);
            }
        }
        if (!context->save()) std::abort();
    }
    ~BenchmarkStore() {
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }

    std::shared_ptr<SVNoteContext> open() const {
        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = directory.string();
        auto context = SVNoteContext::make(0x242, configuration);
        if (context->databaseOpenError()) std::abort();
        return context;
    }
};

BenchmarkStore& store() {
    static BenchmarkStore instance;
    return instance;
}

void BM_FetchVisibleNotesOfFolder(benchmark::State& state) {
    auto noteContext = store().open();
    auto coordinator = noteContext->persistentStoreCoordinator();
    auto folderID = SVFolder::folderWithIdentifier(store().folderIdentifier, *noteContext->managedObjectContext())->objectID();
    for (auto _ : state) {
        // As the folder widget does: a context of its own, the folder by its object ID, its
        // visible notes in the current order, at most 16.
        auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        context->setPersistentStoreCoordinator(coordinator);
        size_t count = 0;
        context->performBlockAndWait([&] {
            auto folder = context->objectWithID<SVFolder>(folderID);
            auto descriptors =
                SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(false, folder->customNoteSortType());
            auto notes = SVNote::sv_objectsMatchingPredicate(folder->predicateForVisibleNotes(), descriptors, {}, 16, *context);
            for (auto& object : notes) {
                if (auto note = std::dynamic_pointer_cast<SVNote>(object)) benchmark::DoNotOptimize(note->title());
            }
            count = notes.size();
        });
        if (count != 16) state.SkipWithError("expected 16 notes");
    }
}
BENCHMARK(BM_FetchVisibleNotesOfFolder)->Unit(benchmark::kMillisecond);

void BM_OpenStoreCold(benchmark::State& state) {
    store();
    for (auto _ : state) {
        auto noteContext = store().open();
        auto context = noteContext->managedObjectContext();
        auto account = SVAccount::localAccountInContext(*context);
        if (!account) state.SkipWithError("no account");
        benchmark::DoNotOptimize(account);
    }
}
BENCHMARK(BM_OpenStoreCold)->Unit(benchmark::kMillisecond);

} // namespace
