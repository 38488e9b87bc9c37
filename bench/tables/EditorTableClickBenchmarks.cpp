// What a click in a table costs the editor as the table grows. The note is "Before", a table of 4
// columns and N rows, "After", in a velloe-editor session of 500 x 600 points over an in-memory
// store, driven by the editor's own `click-table` action.
//   BM_EditorOpenTable/N: the editor opens the note and lays it out (the table's document is read
//     once: this grows with N).
//   BM_EditorClickInTable/N: in the open editor, a click in a cell near the top and then one in
//     the middle of the table (scrolled into view as a user scrolls to it). The editor tiles only
//     the rows its window shows; the goal is a figure about flat as N grows.
// The largest size prints each size's time against the smallest's, and scripts/bench-summary
// prints the same.
#include "VelloeEditorSession.h"
#include "attachments/SVAttachmentsRegistration.h"
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSString.h"
#include "support/InMemoryBenchStore.h"
#include "velloe_shared/SVAttachment.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_tables/SVAttachmentTableModel.h"
#include "velloe_tables/SVTable.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr NSUInteger kColumns = 4;
constexpr int64_t kLargest = 20000;

// A note holding one table of N rows in a fresh in-memory store; its identifier.
std::string tableNote(NSUInteger rows) {
    velloe_sharedRegisterClasses();
    attachmentsRegisterClasses();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
    auto context = startInMemoryBenchStore()->managedObjectContext();
    std::string identifier;
    context->performBlockAndWait([&] {
        auto note = SVNote::newEmptyNoteInFolder(SVFolder::defaultFolderInContext(*context));
        auto attachment = SVAttachment::newAttachmentWithIdentifier({}, note);
        std::u16string text;
        for (NSUInteger r = 0; r < rows; ++r) {
            for (NSUInteger c = 0; c < kColumns; ++c)
                text += (c ? u"\t" : u"") + NSUTF16("cell " + std::to_string(c) + "," + std::to_string(r));
            text += u"\n";
        }
        SVSetTableOfAttachment(*attachment, *SVTable::makeWithText(text));
        NSMutableAttributedString noteText(NSAttributedString(u"Before\n"));
        // The table as the note's text holds it in the store (the attachment's reference).
        noteText.appendAttributedString(SVNote::attributedStringForAttachment(*attachment, {}));
        noteText.appendAttributedString(NSAttributedString(u"\nAfter"));
        note->setAttributedString(NSAttributedString(noteText));
        (void)context->save();
        identifier = note->identifier();
    });
    return identifier;
}

std::unique_ptr<VelloeEditorSession> openEditor(const std::string& identifier, benchmark::State& state) {
    auto session = VelloeEditorSession::open(identifier, NSMakeSize(500, 600));
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return nullptr;
    }
    return std::move(*session);
}

void closeStore() {
    NSRunLoop::main().standin_runUntilIdle();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
}

// Milliseconds of each size run so far, per benchmark, for the ratios printed at the largest.
void noteFigure(const char* name, int64_t size, double milliseconds) {
    static std::map<std::string, std::map<int64_t, double>> figures;
    auto& sizes = figures[name];
    sizes[size] = milliseconds;
    if (size != kLargest || sizes.size() < 2)
        return;
    const auto& [smallestSize, smallest] = *sizes.begin();
    for (const auto& [each, value] : sizes)
        std::fprintf(stderr, "%s: %lld rows cost %.2fx the %lld rows' time (%.3f ms)\n", name,
                     static_cast<long long>(each), smallest > 0 ? value / smallest : 0.0,
                     static_cast<long long>(smallestSize), value);
}

void BM_EditorOpenTable(benchmark::State& state) {
    const std::string identifier = tableNote(static_cast<NSUInteger>(state.range(0)));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto session = openEditor(identifier, state);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!session)
            break;
        state.PauseTiming();
        session.reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(state.range(0));
    noteFigure("BM_EditorOpenTable", state.range(0),
               seconds * 1e3 /
                   static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    closeStore();
}
BENCHMARK(BM_EditorOpenTable)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(kLargest)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_EditorClickInTable(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    const std::string identifier = tableNote(rows);
    auto session = openEditor(identifier, state);
    if (!session) {
        closeStore();
        return;
    }
    const std::string top = "click-table 0 --cell 1,2";
    const std::string middle = "click-table 0 --cell 2," + std::to_string(rows / 2);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto first = session->run(top);
        auto second = session->run(middle);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!first.ok || !second.ok) {
            const auto& why = !first.ok ? first : second;
            state.SkipWithError(
                ("a click in the table failed: " + (why.lines.empty() ? "" : why.lines.front())).c_str());
            break;
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    noteFigure("BM_EditorClickInTable", state.range(0),
               seconds * 1e3 /
                   static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    session.reset();
    closeStore();
}
BENCHMARK(BM_EditorClickInTable)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(kLargest)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

} // namespace
