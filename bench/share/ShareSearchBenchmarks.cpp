// The share sheet's destination search over stores of 1,000, 10,000 and 100,000 notes in one
// account. The store matches the titles in SQL and walks its date index newest first, so the time
// should hardly grow with the store for a text many notes match, and grow slowly (a pass over the
// titles in SQL) for a text only one note matches.
//   BM_TypedTextToResults/<notes>/<matching>: from the typed text handed to the search to the rows
//     shown in the results table, for a text that matches one note title ("unique<n>") or one in
//     ten ("garden": the newest 100 are shown).
//   BM_TypingOnCancelsTheRunningQuery/<notes>: a text typed one character at a time ("harb",
//     "harbo", "harbou", "harbour") without waiting: each character cancels the query still
//     running. The counter "queriesAnswered" is the number of queries per iteration whose rows
//     were shown (1 when every superseded query was dropped).
//   BM_InMemoryTitleFilter/<notes>: the baseline, what the search did before: every note loaded
//     and its title tested in memory.
// Each store is made once per run in a temporary folder (not measured) and removed at exit.
#include "../GrowingNoteStore.h"
#include "appkit/NSWindow.h"
#include "coredata/NSFetchRequest.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "foundation/NSUUID.h"
#include "share/SVSEMacSearchController.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_ui/share/SVSearchQueryOperation.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

// Note i's title holds "unique<i>"; every 1,000th "harbour", every 10th "garden".
std::string titleOfNote(int i) {
    std::string title = "Note unique" + std::to_string(i);
    if (i % 1000 == 0)
        title += " harbour";
    if (i % 10 == 0)
        title += " garden";
    return title + "\nSome text of the note.";
}

struct BenchmarkStore {
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("velloe-bench-share-" + NSUUID().UUIDString());
    GrowingNoteStore notes{directory, titleOfNote};
    ~BenchmarkStore() {
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }
};

BenchmarkStore& store(int notes) {
    static BenchmarkStore instance;
    if (instance.notes.notes < notes)
        instance.notes.growTo(notes);
    return instance;
}

// A text that matches exactly one note of a store of `notes` notes: "unique7...7", one digit fewer.
std::string uniqueText(int notes) {
    return "unique" + std::string(std::to_string(notes - 1).size(), '7');
}

// Counts the results that reach the delegate.
class Sheet : public NSObject, public SVSEMacSearchControllerDelegate {
public:
    std::shared_ptr<SVNote> currentSelectedNoteForSearchController(SVSEMacSearchController&) override {
        return nullptr;
    }
    std::shared_ptr<SVFolder> currentSelectedFolderForSearchController(SVSEMacSearchController&) override {
        return nullptr;
    }
    void searchControllerDidRecieveResults(SVSEMacSearchController&) override { ++answered; }
    void searchController(SVSEMacSearchController&,
                          const std::shared_ptr<SVSEMacSearchResultItem>&) override {}
    void searchControllerDidConfirmSelection(SVSEMacSearchController&,
                                             const std::shared_ptr<SVSEMacSearchResultItem>&) override {}
    void searchControllerDidDismiss(SVSEMacSearchController&) override {}
    int answered = 0;
};

struct Search {
    std::shared_ptr<Sheet> sheet = std::make_shared<Sheet>();
    std::shared_ptr<SVSEMacSearchController> controller = SVSEMacSearchController::make();
    std::shared_ptr<NSWindow> window = NSWindow::make(NSMakeRect(200, 600, 480, 360));
    explicit Search(int notes) {
        (void)store(notes);
        controller->setDelegate(sheet);
        auto field = std::make_shared<NSView>(NSMakeRect(16, 300, 200, 22));
        window->contentView()->addSubview(field);
        controller->showForView(field);
    }
    // Waits for the queries, then lets the rows in on the main queue.
    void settle() {
        controller->waitUntilQueriesFinished();
        NSRunLoop::main().standin_runUntilIdle();
    }
};

void typedTextToResults(benchmark::State& state, int notes, bool unique) {
    Search search(notes);
    const std::string text = unique ? uniqueText(notes) : "garden";
    const size_t expected = unique ? 1 : std::min<size_t>(notes / 10, SVSearchQueryDefaultResultLimit);
    size_t rows = 0;
    for (auto _ : state) {
        search.controller->reset();
        search.controller->searchForString(text);
        search.settle();
        rows = search.controller->searchResults().size();
    }
    if (rows != expected + 1) // the notes header and the notes
        state.SkipWithError("unexpected rows");
    state.counters["rows"] = static_cast<double>(rows);
}

void typingOnCancelsTheRunningQuery(benchmark::State& state, int notes) {
    Search search(notes);
    int answered = 0;
    for (auto _ : state) {
        search.controller->reset();
        const int before = search.sheet->answered;
        for (const char* text : {"harb", "harbo", "harbou", "harbour"})
            search.controller->searchForString(text);
        search.settle();
        answered = search.sheet->answered - before;
    }
    state.counters["queriesAnswered"] = answered;
    state.counters["rows"] = static_cast<double>(search.controller->searchResults().size());
}

// What the search did before the store matched titles: every note loaded, each title tested.
void inMemoryTitleFilter(benchmark::State& state, int notes) {
    (void)store(notes);
    auto coordinator = SVNoteContext::sharedContext()->persistentStoreCoordinator();
    const std::string text = uniqueText(notes);
    size_t found = 0;
    for (auto _ : state) {
        auto context = NSManagedObjectContext::make(NSPrivateQueueConcurrencyType);
        context->setPersistentStoreCoordinator(coordinator);
        found = 0;
        context->performBlockAndWait([&] {
            auto all = context->fetch<SVNote>(NSFetchRequest(kSVNoteEntityName));
            if (!all)
                return;
            for (const auto& note : *all)
                if (NSString::localizedCaseInsensitiveContainsString(note->title(), text) &&
                    !note->isDeletedOrInTrash())
                    ++found;
        });
    }
    if (found != 1)
        state.SkipWithError("unexpected matches");
}

// Registered size by size, so that the store grows once between them.
const bool registered = [] {
    for (int notes : {1000, 10000, 100000}) {
        const std::string size = std::to_string(notes);
        benchmark::RegisterBenchmark(
            ("BM_TypedTextToResults/oneMatch/" + size).c_str(),
            [notes](benchmark::State& state) { typedTextToResults(state, notes, true); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("BM_TypedTextToResults/oneInTen/" + size).c_str(),
            [notes](benchmark::State& state) { typedTextToResults(state, notes, false); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("BM_TypingOnCancelsTheRunningQuery/" + size).c_str(),
            [notes](benchmark::State& state) { typingOnCancelsTheRunningQuery(state, notes); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_InMemoryTitleFilter_Baseline/" + size).c_str(),
                                     [notes](benchmark::State& state) { inMemoryTitleFilter(state, notes); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
