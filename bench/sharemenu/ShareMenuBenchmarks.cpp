// The share sheet's destination menu opening on a store of 1,000, 10,000 and 100,000 notes of one
// account: the account's menu lists the pinned notes and a page of the others, so its cost should
// not grow with the account.
//   BM_ShareMenuPopUp/<notes>: the root menu filled as the pop-up opens it (for one account, that
//     account's menu with its first page of notes), from a context that holds nothing (as a new
//     share does), then closed. Counters: "popUp_ms", the time of one pop-up; "heapBytes", the
//     heap the open menu holds; "bySQL_ms", the baseline's time, and "ratio", the pop-up's time
//     over it.
//   BM_ShareMenuTitlesBySQL_Baseline/<notes>: the titles of that page in the menu's order (pinned
//     first, then by modification date, newest first), read by a query written by hand against
//     the same store file, on a connection of its own, walking the account's notes in date order.
// The store is made once per run in a temporary folder (not measured) and removed at exit.
#include "../GrowingNoteStore.h"
#include "coredata/CoreData.h"
#include "share/SVSEMacMenuController.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <malloc.h>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
    failToMakeBenchmarkStore(why);
}

// The bytes the heap has handed out and not taken back.
size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::filesystem::path benchDirectory() {
    return benchmarkDirectory("sharemenu");
}

GrowingNoteStore& noteStore(int notes) {
    return benchmarkNoteStore("sharemenu", notes);
}

// The baseline: the account's visible notes' titles in the menu's order, by hand on the store's
// own file (an object is one row of its root entity's table, its account a column of it).
struct TitleQuery {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;

    TitleQuery() {
        const auto path = (benchDirectory() / "store" / "NoteStore.sqlite").string();
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            fail("the store cannot be opened by hand");
        const char* sql = "SELECT n.a_title FROM e_SVCloudSyncingObject a JOIN e_SVCloudSyncingObject n"
                          " ON n.r_SVNote_account = a.pk AND n.a_markedForDeletion = 0 AND n.a_isPinned = 0"
                          " WHERE a.entity = 'SVAccount' ORDER BY n.a_modificationDate DESC LIMIT 100";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(db));
    }
    std::vector<std::string> titles() {
        std::vector<std::string> result;
        while (sqlite3_step(statement) == SQLITE_ROW)
            result.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_reset(statement);
        return result;
    }
    ~TitleQuery() {
        sqlite3_finalize(statement);
        sqlite3_close_v2(db);
    }
};

TitleQuery& titleQuery() {
    static TitleQuery instance;
    return instance;
}

using Clock = std::chrono::steady_clock;

// One pop-up: the root menu filled and closed. The number of note items it showed, and the heap
// it held while open.
struct PopUp {
    size_t notes = 0;
    size_t heapBytes = 0;
};
// Not inlined, so that a profiler can collect it alone (callgrind --toggle-collect=*popUp*).
[[gnu::noinline]] PopUp popUp() {
    PopUp result;
    const size_t heapBefore = heapInUse();
    auto controller = SVSEMacMenuController::make();
    auto menu = controller->menu();
    controller->menuNeedsUpdate(*menu);
    const size_t heapOpen = heapInUse();
    result.heapBytes = heapOpen > heapBefore ? heapOpen - heapBefore : 0;
    for (const auto& item : menu->itemArray())
        if (item->representedObject().object<SVNote>())
            ++result.notes;
    controller->menuDidClose(*menu);
    return result;
}

void shareMenuPopUp(benchmark::State& state, int notes) {
    noteStore(notes);
    auto context = SVNoteContext::sharedContext()->managedObjectContext();
    Clock::duration opening{}, querying{};
    size_t heapBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        context->reset();
        state.ResumeTiming();
        const auto start = Clock::now();
        const PopUp shown = popUp();
        opening += Clock::now() - start;
        state.PauseTiming();
        heapBytes = std::max(heapBytes, shown.heapBytes);
        if (shown.notes < std::min<size_t>(notes, kSVSEMacMenuNotesPageSize)) {
            state.SkipWithError("the menu lacks notes");
            break;
        }
        // The baseline between two pop-ups (not timed by the benchmark).
        const auto queryStart = Clock::now();
        const auto titles = titleQuery().titles();
        querying += Clock::now() - queryStart;
        if (titles.size() < std::min<size_t>(notes, kSVSEMacMenuNotesPageSize)) {
            state.SkipWithError("the query lacks notes");
            break;
        }
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["popUp_ms"] = std::chrono::duration<double, std::milli>(opening).count() / iterations;
    state.counters["heapBytes"] = static_cast<double>(heapBytes);
    state.counters["bySQL_ms"] = std::chrono::duration<double, std::milli>(querying).count() / iterations;
    const double bySQL = static_cast<double>(querying.count());
    state.counters["ratio"] = bySQL > 0 ? static_cast<double>(opening.count()) / bySQL : 0;
}

void titlesBySQL(benchmark::State& state, int notes) {
    noteStore(notes);
    size_t count = 0;
    for (auto _ : state)
        count = titleQuery().titles().size();
    if (count < std::min<size_t>(notes, kSVSEMacMenuNotesPageSize))
        state.SkipWithError("the query lacks notes");
}

const bool registered = [] {
    for (int notes : {1000, 10000, 100000}) {
        const std::string size = std::to_string(notes);
        benchmark::RegisterBenchmark(("BM_ShareMenuPopUp/" + size).c_str(), [notes](benchmark::State& state) {
            shareMenuPopUp(state, notes);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_ShareMenuTitlesBySQL_Baseline/" + size).c_str(),
                                     [notes](benchmark::State& state) { titlesBySQL(state, notes); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
