// A share's save into a store of 1,000, 10,000 and 100,000 notes, all in the folder it saves into:
// the cost and the memory of one share should not grow with the notes already there.
//   BM_ShareSaveToNewNote/<notes>: what the share sheet's save does for shared text: a new note in
//     the folder holding the text, written by the add-attachments manager (one save), starting
//     from a context that holds nothing (as a new share does). Between two shares it makes the
//     baseline's write (not timed). Counters: "heldObjects", the objects the context holds after
//     the save; "peakGrowthKB", how far the peak resident memory rose above what it was before
//     the shares; "bySQL_ms", the baseline's time, and "ratio", the share's time over it.
//   BM_ShareSaveBySQL_Baseline/<notes>: the same write done directly on SQLite in a plain table
//     beside it (a note row with its folder, identifier, title, text and dates, one transaction,
//     the same journal and sync settings), into a table of as many notes.
// The stores are made once per run in a temporary folder (not measured) and removed at exit.
#include "../GrowingNoteStore.h"
#include "coredata/CoreData.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_ui/share/SVAddAttachmentsManager.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <thread>

namespace {

[[noreturn]] void fail(const std::string& why) {
    failToMakeBenchmarkStore(why);
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when it cannot be read.
long statusKB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return 0;
}

// Starts the peak resident size over from the current size (Linux).
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::filesystem::path benchDirectory() {
    return benchmarkDirectory("sharesave");
}

GrowingNoteStore& noteStore(int notes) {
    return benchmarkNoteStore("sharesave", notes);
}

// The baseline's plain table.
struct PlainStore {
    sqlite3* db = nullptr;
    int notes = 0;

    PlainStore() {
        std::filesystem::create_directories(benchDirectory());
        const auto path = (benchDirectory() / "plain.sqlite").string();
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            fail("the plain store cannot be opened");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE notes (pk INTEGER PRIMARY KEY, folder INTEGER NOT NULL, identifier TEXT UNIQUE,"
             " title TEXT, text TEXT, created REAL, modified REAL)");
        exec("CREATE INDEX notes_by_folder ON notes (folder, modified)");
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db));
    }
    void insert(int i) {
        static sqlite3_stmt* statement = nullptr;
        if (!statement &&
            sqlite3_prepare_v2(db,
                               "INSERT INTO notes (folder, identifier, title, text, created, modified)"
                               " VALUES (1, ?, ?, ?, ?, ?)",
                               -1, &statement, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db));
        const std::string identifier = NSUUID().UUIDString();
        const std::string title = "Shared " + std::to_string(i);
        const std::string text = title + "\nShared text.";
        sqlite3_bind_text(statement, 1, identifier.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(statement, 4, static_cast<double>(i));
        sqlite3_bind_double(statement, 5, static_cast<double>(i));
        if (sqlite3_step(statement) != SQLITE_DONE)
            fail(sqlite3_errmsg(db));
        sqlite3_reset(statement);
    }
    void growTo(int count) {
        exec("BEGIN");
        for (; notes < count; ++notes)
            insert(notes);
        exec("COMMIT");
    }
    ~PlainStore() {
        sqlite3_close_v2(db);
        std::error_code error;
        std::filesystem::remove_all(benchDirectory(), error);
    }
};

PlainStore& plainStore(int notes) {
    static PlainStore instance;
    if (instance.notes < notes)
        instance.growTo(notes);
    return instance;
}

void shareSaveToNewNote(benchmark::State& state, int notes) {
    auto& store = noteStore(notes);
    auto& plain = plainStore(notes);
    auto context = SVNoteContext::sharedContext()->managedObjectContext();
    auto manager = std::make_shared<SVAddAttachmentsManager>();
    auto text = std::make_shared<NSAttributedString>("Shared from the benchmark\nSome shared text.");
    size_t held = 0;
    using Clock = std::chrono::steady_clock;
    Clock::duration saving{}, writing{};
    const long residentBefore = statusKB("VmRSS");
    resetPeakResident();
    for (auto _ : state) {
        state.PauseTiming();
        context->reset();
        state.ResumeTiming();
        const auto start = Clock::now();
        auto folder = SVFolder::folderWithIdentifier(store.folderID, *context);
        auto note = manager->saveAttachmentsToNewNote({}, folder, text, nullptr);
        saving += Clock::now() - start;
        if (!note || context->hasChanges()) {
            state.SkipWithError("the share was not saved");
            break;
        }
        held = context->registeredObjects().size();
        // The same write straight into SQLite, between the shares (not timed by the benchmark).
        state.PauseTiming();
        const auto writeStart = Clock::now();
        plain.exec("BEGIN");
        plain.insert(plain.notes++);
        plain.exec("COMMIT");
        writing += Clock::now() - writeStart;
        state.ResumeTiming();
    }
    state.counters["heldObjects"] = static_cast<double>(held);
    state.counters["peakGrowthKB"] = static_cast<double>(statusKB("VmHWM") - residentBefore);
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["bySQL_ms"] = std::chrono::duration<double, std::milli>(writing).count() / iterations;
    const double bySQL = static_cast<double>(writing.count());
    state.counters["ratio"] = bySQL > 0 ? static_cast<double>(saving.count()) / bySQL : 0;
    store.notes += static_cast<int>(state.iterations());
}

void shareSaveBySQL(benchmark::State& state, int notes) {
    auto& store = plainStore(notes);
    for (auto _ : state) {
        store.exec("BEGIN");
        store.insert(store.notes++);
        store.exec("COMMIT");
    }
}

const bool registered = [] {
    for (int notes : {1000, 10000, 100000}) {
        const std::string size = std::to_string(notes);
        benchmark::RegisterBenchmark(("BM_ShareSaveToNewNote/" + size).c_str(), [notes](
                                                                                    benchmark::State& state) {
            shareSaveToNewNote(state, notes);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_ShareSaveBySQL_Baseline/" + size).c_str(),
                                     [notes](benchmark::State& state) { shareSaveBySQL(state, notes); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
