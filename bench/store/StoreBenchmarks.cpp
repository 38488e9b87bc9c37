// The note store under load: a SQLite store of 100,000 notes in 100 folders, three of which hold
// 100, 1,000 and 10,000 notes.
//   BM_FetchVisibleNotesOfFolder/<notes in the folder>: the 16 visible notes of one folder in the
//     current sort order, as the folder widget fetches them, in a fresh context each time.
//   BM_FetchVisibleNotesOfFolderBySQL/<notes in the folder>: the baseline, run next to it: the
//     same 16 notes and their attributes read with one query written by hand against the same
//     file through SQLite directly. The first should stay within 1.2x of the second at every size.
//   BM_OpenStoreCold: opening the store folder (coordinator, store, contexts) and answering the
//     first fetch, with a new note context each time.
// The store is made once per run in a temporary folder (not measured) and removed at exit.
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteListSortUtilities.h"
#include "velloe_shared/SVStoreLocation.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

constexpr int kNoteCount = 100000;
constexpr int kFolderCount = 100;
constexpr int kBatch = 5000;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "The benchmark store cannot be made: %s\n", why.c_str());
    std::abort();
}

struct BenchmarkStore {
    std::filesystem::path directory;
    std::map<int, std::string> folderBySize; // notes in the folder -> its identifier

    BenchmarkStore() {
        directory = std::filesystem::temp_directory_path() / ("velloe-bench-store-" + NSUUID().UUIDString());
        std::filesystem::create_directories(directory);
        velloe_sharedRegisterClasses();
        auto noteContext = open(kWriter);
        auto context = noteContext->managedObjectContext();
        auto account = SVAccount::newLocalAccountInContext(*context);
        std::vector<std::shared_ptr<SVFolder>> folders;
        for (int i = 0; i < kFolderCount; ++i) {
            auto folder = SVFolder::newFolderInAccount(account);
            folder->setTitle("Folder " + std::to_string(i));
            folders.push_back(folder);
        }
        std::vector<std::string> folderIDs;
        for (auto& folder : folders)
            folderIDs.push_back(folder->identifier());
        if (auto saved = context->save(); !saved)
            fail(saved.error().description());
        for (int i = 0; i < kNoteCount; ++i) {
            auto note = SVNote::newEmptyNoteInFolder(folders[folderOfNote(i)]);
            note->setAttributedString(
                NSAttributedString("Note " + std::to_string(i) + "\nSome text of the note."));
            note->setModificationDate(NSDate(700000000.0 + (i * 7919) % kNoteCount));
            note->setIsPinned(i % 997 == 0);
            if (i % 53 == 0)
                note->markForDeletion(); // invisible ones the predicate must skip
            if ((i + 1) % kBatch == 0) {
                // Save in batches and let go of the saved objects, as an importer would.
                if (auto saved = context->save(); !saved)
                    fail(saved.error().description());
                context->reset();
                for (size_t f = 0; f < folders.size(); ++f)
                    folders[f] = SVFolder::folderWithIdentifier(folderIDs[f], *context);
            }
        }
        if (auto saved = context->save(); !saved)
            fail(saved.error().description());
        folderBySize[10000] = folderIDs[0];
        folderBySize[1000] = folderIDs[1];
        folderBySize[100] = folderIDs[2];
    }
    // Folder 0 holds 10,000 notes, folder 1 1,000, folder 2 100, the others share the rest.
    static size_t folderOfNote(int i) {
        if (i < 10000)
            return 0;
        if (i < 11000)
            return 1;
        if (i < 11100)
            return 2;
        return 3 + static_cast<size_t>(i % (kFolderCount - 3));
    }
    std::filesystem::path databaseFile() const { return directory / kSVModernStoreFilename; }
    ~BenchmarkStore() {
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }

    // The application writes the store; the widget (the default) opens it read-only.
    static constexpr uint64_t kWriter = 0x202;
    static constexpr uint64_t kWidget = 0x242;
    std::shared_ptr<SVNoteContext> open(uint64_t options = kWidget) const {
        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = directory.string();
        auto context = SVNoteContext::make(options, configuration);
        if (auto error = context->databaseOpenError())
            fail(error->description());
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
    auto identifier = store().folderBySize.at(static_cast<int>(state.range(0)));
    auto folder = SVFolder::folderWithIdentifier(identifier, *noteContext->managedObjectContext());
    if (!folder) {
        state.SkipWithError("no such folder");
        return;
    }
    auto folderID = folder->objectID();
    for (auto _ : state) {
        // As the folder widget does: a context of its own, the folder by its object ID, its
        // visible notes in the current order, at most 16.
        auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        context->setPersistentStoreCoordinator(coordinator);
        size_t count = 0;
        context->performBlockAndWait([&] {
            auto folder = context->objectWithID<SVFolder>(folderID);
            auto descriptors = SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
                false, folder->customNoteSortType());
            auto notes = SVNote::sv_objectsMatchingPredicate(folder->predicateForVisibleNotes(), descriptors,
                                                             {}, 16, *context);
            for (auto& object : notes) {
                if (auto note = std::dynamic_pointer_cast<SVNote>(object))
                    benchmark::DoNotOptimize(note->title());
            }
            count = notes.size();
        });
        if (count != 16)
            state.SkipWithError("expected 16 notes");
    }
}

// The same answer from SQLite directly: the folder's 16 visible notes in the same order (newest
// first, then by identifier) and their attributes, in one prepared statement, as someone who
// knows the file's tables and indexes would write it.
void BM_FetchVisibleNotesOfFolderBySQL(benchmark::State& state) {
    auto noteContext = store().open();
    auto folder = SVFolder::folderWithIdentifier(store().folderBySize.at(static_cast<int>(state.range(0))),
                                                 *noteContext->managedObjectContext());
    if (!folder) {
        state.SkipWithError("no such folder");
        return;
    }
    const int64_t folderPK = folder->objectID()->primaryKey();
    folder.reset();
    noteContext.reset();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store().databaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store file");
        sqlite3_close(db);
        return;
    }
    const char* sql =
        "WITH page AS (SELECT o.pk, m.value AS modified, i.value AS identifier FROM link_values m"
        " JOIN objects o ON o.pk = m.pk AND o.saved = 1"
        " JOIN indexed_values d ON d.pk = o.pk AND d.name = 'SVCloudSyncingObject.markedForDeletion' AND "
        "d.value = 0"
        " LEFT JOIN indexed_values i ON i.pk = o.pk AND i.name = 'SVCloudSyncingObject.identifier'"
        " WHERE m.rel = 'SVNote.folder' AND m.owner = ?1 AND m.name = 'SVCloudSyncingObject.modificationDate'"
        " ORDER BY modified DESC, identifier ASC LIMIT 16)"
        " SELECT p.pk, a.name, a.value FROM page p JOIN attributes a ON a.pk = p.pk"
        " WHERE a.name NOT IN ('noteData', 'activityEventsData')"
        " ORDER BY p.modified DESC, p.identifier ASC";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        sqlite3_bind_int64(statement, 1, folderPK);
        std::map<int64_t, std::map<std::string, std::string>> notes;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            auto* name = sqlite3_column_text(statement, 1);
            auto* value = sqlite3_column_text(statement, 2);
            notes[sqlite3_column_int64(statement, 0)][name ? reinterpret_cast<const char*>(name) : ""] =
                value ? reinterpret_cast<const char*>(value) : "";
        }
        sqlite3_reset(statement);
        if (notes.size() != 16)
            state.SkipWithError("expected 16 notes");
        benchmark::DoNotOptimize(notes);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Each size with its baseline right after it.
[[maybe_unused]] const bool kFolderFetchRegistered = [] {
    for (int size : {100, 1000, 10000}) {
        benchmark::RegisterBenchmark("BM_FetchVisibleNotesOfFolder", BM_FetchVisibleNotesOfFolder)
            ->Arg(size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_FetchVisibleNotesOfFolderBySQL", BM_FetchVisibleNotesOfFolderBySQL)
            ->Arg(size)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

void BM_OpenStoreCold(benchmark::State& state) {
    store();
    for (auto _ : state) {
        auto noteContext = store().open();
        auto context = noteContext->managedObjectContext();
        auto account = SVAccount::localAccountInContext(*context);
        if (!account)
            state.SkipWithError("no account");
        benchmark::DoNotOptimize(account);
    }
}
BENCHMARK(BM_OpenStoreCold)->Unit(benchmark::kMillisecond);

} // namespace
