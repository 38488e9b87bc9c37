// What a click in a table costs the editor as the table grows. The note is "Before", a table of 4
// columns and N rows, "After", in a velloe-editor session of 500 x 600 points over an in-memory
// store, driven by the editor's own `click-table` action.
//   BM_EditorOpenTable/N: the editor opens the note and lays it out (the table's document is read
//     once: this grows with N).
//   BM_EditorFirstClickInTable/N: in a newly opened editor, a click in a cell near the top and
//     then one in the middle of the table (scrolled into view as a user scrolls to it). The
//     first reaches of the table's text are laid out and measured once, up to the clicked row:
//     this grows with N.
//   BM_EditorClickInTable/N: the same two clicks again, in an editor where they were made once.
//     The editor tiles only the rows its window shows; the goal is a figure about flat as N grows.
//   BM_EditorFormatColumn/N: a table of one column of N rows (N = 1,000 to 8,000): the whole
//     column selected and made bold, then plain again, by the editor's `select-cells` and `format`
//     actions. Every cell is written twice: the figure printed is the time per row, which should
//     stay about flat (a column's layout hears of a whole operation once, not once per cell).
// The largest size prints each size's time against the smallest's, and scripts/bench-summary
// prints the same.
#include "SizeFigures.h"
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

// A note holding one table of N rows (of `columns` columns) in a fresh in-memory store; its
// identifier.
std::string tableNote(NSUInteger rows, NSUInteger columns = kColumns) {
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
            for (NSUInteger c = 0; c < columns; ++c)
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
    noteSizeFigure("BM_EditorOpenTable", state.range(0), kLargest,
                   seconds * 1e3 /
                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)),
                   "ms");
    closeStore();
}
BENCHMARK(BM_EditorOpenTable)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(kLargest)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The two clicks (near the top, then in the middle) in the open editor; false with the reason
// when either failed.
bool clickTopThenMiddle(VelloeEditorSession& session, NSUInteger rows, benchmark::State& state) {
    auto first = session.run("click-table 0 --cell 1,2");
    auto second = session.run("click-table 0 --cell 2," + std::to_string(rows / 2));
    if (first.ok && second.ok)
        return true;
    const auto& why = !first.ok ? first : second;
    state.SkipWithError(
        ("a click in the table failed: " + (why.lines.empty() ? "" : why.lines.front())).c_str());
    return false;
}

void BM_EditorFirstClickInTable(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    const std::string identifier = tableNote(rows);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = openEditor(identifier, state);
        if (!session)
            break;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool clicked = clickTopThenMiddle(*session, rows, state);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        session.reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
        if (!clicked)
            break;
    }
    state.counters["rows"] = static_cast<double>(rows);
    noteSizeFigure("BM_EditorFirstClickInTable", state.range(0), kLargest,
                   seconds * 1e3 /
                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)),
                   "ms");
    closeStore();
}
BENCHMARK(BM_EditorFirstClickInTable)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(kLargest)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_EditorClickInTable(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    const std::string identifier = tableNote(rows);
    auto session = openEditor(identifier, state);
    if (!session || !clickTopThenMiddle(*session, rows, state)) {
        session.reset();
        closeStore();
        return;
    }
    {
        SizeFigure figure(state, "BM_EditorClickInTable", kLargest);
        for (auto _ : state)
            if (!clickTopThenMiddle(*session, rows, state))
                break;
    }
    state.counters["rows"] = static_cast<double>(rows);
    session.reset();
    closeStore();
}
BENCHMARK(BM_EditorClickInTable)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(kLargest)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

constexpr int64_t kLargestColumn = 8000;

void BM_EditorFormatColumn(benchmark::State& state) {
    const auto rows = static_cast<NSUInteger>(state.range(0));
    const std::string identifier = tableNote(rows, 1);
    auto session = openEditor(identifier, state);
    if (!session) {
        closeStore();
        return;
    }
    const std::string select = "select-cells 0,0:0," + std::to_string(rows - 1);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const char* action : {select.c_str(), "format bold", "format bold"})
            if (auto result = session->run(action); !result.ok) {
                state.SkipWithError((std::string(action) + " failed").c_str());
                break;
            }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["rows"] = static_cast<double>(rows);
    noteSizeFigure("BM_EditorFormatColumn per row", state.range(0), kLargestColumn,
                   seconds * 1e6 /
                       static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) /
                       static_cast<double>(rows),
                   "us");
    session.reset();
    closeStore();
}
BENCHMARK(BM_EditorFormatColumn)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(kLargestColumn)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
