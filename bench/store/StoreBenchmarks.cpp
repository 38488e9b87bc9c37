// The note store under load: a SQLite store of 100,000 notes in 100 folders, three of which hold
// 100, 1,000 and 10,000 notes.
//   BM_FetchVisibleNotesOfFolder/<notes in the folder>: the 16 visible notes of one folder in the
//     current sort order, as the folder widget fetches them, in a fresh context each time.
//     Between two fetches it runs the baseline (not timed): the same 16 notes and their
//     attributes read with one query written by hand against the same file through SQLite
//     directly. Counters: "byHand_us", the baseline's time, and "ratio", the fetch's time over
//     the baseline's, which should stay within 1.2 at every size.
//   BM_FetchVisibleNotesOfFolderBySQL/<notes in the folder>: the baseline alone.
//   BM_RefetchHeldNotesOfFolder/<notes in the folder>: the same fetch again in a context that
//     holds the notes of its first fetch, unchanged since: what a second list of the same notes
//     costs (a menu or a widget that asks twice). Counters as above, against the same baseline;
//     it should stay well under the first fetch's ratio, since no note's row is read again.
//   BM_OpenStoreCold: opening the store folder (coordinator, store, contexts) and answering the
//     first fetch, with a new note context each time.
// The store is made once per run in a temporary folder (not measured) and removed at exit. With
// VELLOE_BENCH_STORE_DIR set, it is made in that folder the first time and kept, and later runs
// reuse it (for profilers, which would take long to make it).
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

    bool kept = false;

    BenchmarkStore() {
        velloe_sharedRegisterClasses();
        const char* keptDirectory = std::getenv("VELLOE_BENCH_STORE_DIR");
        if (keptDirectory && *keptDirectory) {
            directory = keptDirectory;
            kept = true;
            if (readFolderList())
                return;
            std::error_code error; // a store left half made
            std::filesystem::remove_all(directory, error);
        } else {
            directory =
                std::filesystem::temp_directory_path() / ("velloe-bench-store-" + NSUUID().UUIDString());
        }
        std::filesystem::create_directories(directory);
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
        if (kept) {
            std::ofstream list(directory / kFolderListName);
            for (auto& [size, identifier] : folderBySize)
                list << size << ' ' << identifier << '\n';
        }
    }
    // A kept store's folders by their number of notes; false when the store is not made yet.
    static constexpr const char* kFolderListName = "bench-folders.txt";
    bool readFolderList() {
        std::ifstream list(directory / kFolderListName);
        int size = 0;
        std::string identifier;
        while (list >> size >> identifier)
            folderBySize[size] = identifier;
        return folderBySize.size() == 3;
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
        if (!kept)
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

// The folder's 16 visible notes in the same order (newest first, then by identifier) and their
// attributes from SQLite directly, in one prepared statement, as someone who knows the file's
// tables and indexes would write it.
class HandWrittenFolderQuery {
public:
    // Opens the store file read-only; error() says why not.
    HandWrittenFolderQuery(const std::filesystem::path& file, int64_t folderPK) : _folderPK(folderPK) {
        if (sqlite3_open_v2(file.c_str(), &_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            _error = "cannot open the store file";
            return;
        }
        // Every column but the large values (the row's last ones), named as the file has them.
        sqlite3_stmt* names = nullptr;
        std::string columns;
        if (sqlite3_prepare_v2(_db,
                               "SELECT name FROM pragma_table_info('e_SVCloudSyncingObject')"
                               " WHERE name NOT IN ('a_noteData', 'a_activityEventsData')",
                               -1, &names, nullptr) == SQLITE_OK) {
            while (sqlite3_step(names) == SQLITE_ROW) {
                _names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(names, 0)));
                columns += (columns.empty() ? "" : ", ") + ("\"" + _names.back() + "\"");
            }
        }
        sqlite3_finalize(names);
        const std::string sql =
            "SELECT " + columns +
            " FROM e_SVCloudSyncingObject WHERE r_SVNote_folder = ?1 AND saved = 1"
            " AND a_markedForDeletion = 0 ORDER BY a_modificationDate DESC, a_identifier ASC"
            " LIMIT 16";
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &_statement, nullptr) != SQLITE_OK)
            _error = sqlite3_errmsg(_db);
    }
    ~HandWrittenFolderQuery() {
        sqlite3_finalize(_statement);
        sqlite3_close(_db);
    }
    HandWrittenFolderQuery(const HandWrittenFolderQuery&) = delete;
    HandWrittenFolderQuery& operator=(const HandWrittenFolderQuery&) = delete;
    const std::string& error() const { return _error; }

    // The notes found, each with its attributes.
    size_t run() {
        sqlite3_bind_int64(_statement, 1, _folderPK);
        std::map<int64_t, std::map<std::string, std::string>> notes;
        while (sqlite3_step(_statement) == SQLITE_ROW) {
            auto& note = notes[sqlite3_column_int64(_statement, 0)];
            for (size_t i = 1; i < _names.size(); ++i) {
                auto* value = sqlite3_column_text(_statement, static_cast<int>(i));
                if (value) {
                    note[_names[i]] = reinterpret_cast<const char*>(value);
                }
            }
        }
        sqlite3_reset(_statement);
        benchmark::DoNotOptimize(notes);
        return notes.size();
    }

private:
    int64_t _folderPK;
    sqlite3* _db = nullptr;
    sqlite3_stmt* _statement = nullptr;
    std::vector<std::string> _names; // of the statement's columns
    std::string _error;
};

// The folder of that many notes' primary key.
int64_t folderPrimaryKey(int notes) {
    auto noteContext = store().open();
    auto folder =
        SVFolder::folderWithIdentifier(store().folderBySize.at(notes), *noteContext->managedObjectContext());
    return folder ? folder->objectID()->primaryKey() : 0;
}

// Times `fetch`, which answers whether it found what it should (`wrong` says what it did not),
// against the hand-written query, run between two fetches (not timed by the benchmark) so that
// both see the same machine and the ratio holds up on a busy one; sets the counters.
template <class Fetch>
void timeAgainstHandWritten(benchmark::State& state, HandWrittenFolderQuery& byHand, const char* wrong,
                            Fetch&& fetch) {
    using Clock = std::chrono::steady_clock;
    Clock::duration fetching{}, querying{};
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool right = fetch();
        fetching += Clock::now() - start;
        if (!right)
            state.SkipWithError(wrong);
        state.PauseTiming();
        const auto queryStart = Clock::now();
        if (byHand.run() != 16)
            state.SkipWithError("the hand-written query did not find 16 notes");
        querying += Clock::now() - queryStart;
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["byHand_us"] = std::chrono::duration<double, std::micro>(querying).count() / iterations;
    const double queried = static_cast<double>(querying.count());
    state.counters["ratio"] = queried > 0 ? static_cast<double>(fetching.count()) / queried : 0;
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
    HandWrittenFolderQuery byHand(store().databaseFile(), folderID->primaryKey());
    if (!byHand.error().empty()) {
        state.SkipWithError(byHand.error().c_str());
        return;
    }
    timeAgainstHandWritten(state, byHand, "expected 16 notes", [&] {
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
        context.reset();
        return count == 16;
    });
}

void BM_RefetchHeldNotesOfFolder(benchmark::State& state) {
    auto noteContext = store().open();
    auto coordinator = noteContext->persistentStoreCoordinator();
    auto identifier = store().folderBySize.at(static_cast<int>(state.range(0)));
    auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
    context->setPersistentStoreCoordinator(coordinator);
    std::shared_ptr<SVFolder> folder;
    std::shared_ptr<NSPredicate> predicate;
    std::vector<NSSortDescriptor> descriptors;
    std::vector<std::shared_ptr<NSManagedObject>> held;
    int64_t folderPK = 0;
    context->performBlockAndWait([&] {
        folder = SVFolder::folderWithIdentifier(identifier, *context);
        if (!folder)
            return;
        folderPK = folder->objectID()->primaryKey();
        predicate = folder->predicateForVisibleNotes();
        descriptors = SVNoteListSortUtilities::sortDescriptorsForCurrentTypeIncludingPinnedNotes(
            false, folder->customNoteSortType());
        held = SVNote::sv_objectsMatchingPredicate(predicate, descriptors, {}, 16, *context);
        for (auto& object : held) {
            if (auto note = std::dynamic_pointer_cast<SVNote>(object))
                benchmark::DoNotOptimize(note->title());
        }
    });
    if (!folder || held.size() != 16) {
        state.SkipWithError("no folder of 16 visible notes");
        return;
    }
    HandWrittenFolderQuery byHand(store().databaseFile(), folderPK);
    if (!byHand.error().empty()) {
        state.SkipWithError(byHand.error().c_str());
        return;
    }
    timeAgainstHandWritten(state, byHand, "the second fetch did not answer the held notes", [&] {
        bool same = false;
        context->performBlockAndWait([&] {
            auto notes = SVNote::sv_objectsMatchingPredicate(predicate, descriptors, {}, 16, *context);
            for (auto& object : notes) {
                if (auto note = std::dynamic_pointer_cast<SVNote>(object))
                    benchmark::DoNotOptimize(note->title());
            }
            same = notes == held;
        });
        return same;
    });
}

// The hand-written query alone.
void BM_FetchVisibleNotesOfFolderBySQL(benchmark::State& state) {
    HandWrittenFolderQuery byHand(store().databaseFile(), folderPrimaryKey(static_cast<int>(state.range(0))));
    if (!byHand.error().empty()) {
        state.SkipWithError(byHand.error().c_str());
        return;
    }
    for (auto _ : state) {
        if (byHand.run() != 16)
            state.SkipWithError("expected 16 notes");
    }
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
        benchmark::RegisterBenchmark("BM_RefetchHeldNotesOfFolder", BM_RefetchHeldNotesOfFolder)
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
