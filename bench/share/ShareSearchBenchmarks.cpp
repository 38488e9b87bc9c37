// The share sheet's destination search over a store of 100,000 notes in one account.
//   BM_TypedTextToResults/<matching notes>: from the typed text handed to the search to the rows
//     shown in the results table, for a text that matches 1, 100 or 10,000 note titles.
//   BM_TypingOnCancelsTheRunningQuery: a text typed one character at a time ("harb", "harbo",
//     "harbou", "harbour") without waiting: each character cancels the query still running, so
//     the rows of the last text arrive about as fast as those of one query. The counter
//     "queriesAnswered" is the number of queries per iteration whose rows were shown (1 when
//     every superseded query was dropped).
// The store is made once per run in a temporary folder (not measured) and removed at exit.
#include "appkit/NSWindow.h"
#include "foundation/NSAttributedString.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "share/SVSEMacSearchController.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

void shareRegisterClasses();

namespace {

constexpr int kNoteCount = 100000;
constexpr int kBatch = 5000;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "The benchmark store cannot be made: %s\n", why.c_str());
    std::abort();
}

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
    std::filesystem::path directory;

    BenchmarkStore() {
        directory = std::filesystem::temp_directory_path() / ("velloe-bench-share-" + NSUUID().UUIDString());
        std::filesystem::create_directories(directory);
        NSRunLoop::setMainThreadID(std::this_thread::get_id());
        shareRegisterClasses();
        SVNoteContextConfiguration configuration;
        configuration.storeDirectory = directory.string();
        SVNoteContext::startSharedContextWithOptions(0x10232, configuration);
        auto noteContext = SVNoteContext::sharedContext();
        if (!noteContext)
            fail("no shared context");
        auto context = noteContext->managedObjectContext();
        auto account = SVAccount::newLocalAccountInContext(*context);
        const std::string folderID = account->defaultFolder()->identifier();
        auto folder = account->defaultFolder();
        for (int i = 0; i < kNoteCount; ++i) {
            auto note = SVNote::newEmptyNoteInFolder(folder);
            note->setAttributedString(NSAttributedString(titleOfNote(i)));
            if ((i + 1) % kBatch == 0) {
                if (auto saved = context->save(); !saved)
                    fail(saved.error().description());
                context->reset();
                folder = SVFolder::folderWithIdentifier(folderID, *context);
            }
        }
        if (auto saved = context->save(); !saved)
            fail(saved.error().description());
        context->reset();
    }
    ~BenchmarkStore() {
        std::error_code error;
        std::filesystem::remove_all(directory, error);
    }
};

BenchmarkStore& store() {
    static BenchmarkStore instance;
    return instance;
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
    Search() {
        (void)store();
        controller->setDelegate(sheet);
        auto field = std::make_shared<NSView>(NSMakeRect(16, 300, 200, 22));
        window->contentView()->addSubview(field);
        controller->showForView(field);
    }
    // Waits for the queries, then lets the rows in on the main queue.
    void settle() {
        controller->waitUntilQueriesFinished();
        NSRunLoop::main().runUntilIdle();
    }
};

void BM_TypedTextToResults(benchmark::State& state) {
    Search search;
    const int matching = static_cast<int>(state.range(0));
    const std::string text = matching == 1 ? "unique77777" : matching == 100 ? "harbour" : "garden";
    size_t rows = 0;
    for (auto _ : state) {
        search.controller->reset();
        search.controller->searchForString(text);
        search.settle();
        rows = search.controller->searchResults().size();
    }
    if (rows != static_cast<size_t>(matching) + 1) // the notes header and the notes
        state.SkipWithError("unexpected rows");
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TypedTextToResults)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_TypingOnCancelsTheRunningQuery(benchmark::State& state) {
    Search search;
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
BENCHMARK(BM_TypingOnCancelsTheRunningQuery)->Unit(benchmark::kMillisecond);

} // namespace
