// What a wide table costs the editor per column, at 250, 500, 1,000 and 2,000 columns of five
// rows, in a velloe-editor session of 600 x 800 points over an in-memory store, driven by the
// editor's own actions. The window shows a handful of columns at any time, so the goal is a time
// per column that stays flat (or falls) as the table widens: nothing may cost the columns passed
// over more than reading their widths.
//   BM_WideTableOpenRightToLeft/N: the editor opens a note whose table runs right to left; the
//     table opens at its far end (its first column, on the right), as a preview shows it.
//   BM_WideTableClickLastColumn/N: in a newly opened editor, a click in the last column of a
//     left-to-right table (scrolled into view as a user scrolls to it).
//   BM_WideRowPasteUndoRedo/N: a row of N cells pasted into the middle cell of a 3 x 2 table,
//     which grows it by N - 1 columns between its second and last columns, then undone and
//     redone.
// The largest size prints each size's time per column against the smallest's.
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
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr NSUInteger kRows = 5;
constexpr int64_t kLargest = 2000;

// A note holding one table of `rows` rows by `columns` columns in a fresh in-memory store; its
// identifier.
std::string wideTableNote(NSUInteger columns, NSUInteger rows, bool rightToLeft) {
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
                text += (c ? u"\t" : u"") + NSUTF16("c" + std::to_string(c) + "r" + std::to_string(r));
            text += u"\n";
        }
        auto table = SVTable::makeWithText(text);
        if (rightToLeft)
            table->reverseColumnDirection();
        SVSetTableOfAttachment(*attachment, *table);
        NSMutableAttributedString noteText(NSAttributedString(u"Before\n"));
        noteText.appendAttributedString(SVNote::attributedStringForAttachment(*attachment, {}));
        noteText.appendAttributedString(NSAttributedString(u"\nAfter"));
        note->setAttributedString(NSAttributedString(noteText));
        (void)context->save();
        identifier = note->identifier();
    });
    return identifier;
}

std::unique_ptr<VelloeEditorSession> openEditor(const std::string& identifier, benchmark::State& state) {
    auto session = VelloeEditorSession::open(identifier, NSMakeSize(600, 800));
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return nullptr;
    }
    return std::move(*session);
}

void closeStore() {
    NSRunLoop::main().standin_runUntilIdle();
    // A table saves in the background: the save ends before the store goes (or the program's exit
    // would pull the store from under it).
    if (auto shared = SVNoteContext::sharedContext())
        if (auto worker = shared->workerManagedObjectContext())
            worker->performBlockAndWait([] {});
    NSRunLoop::main().standin_runUntilIdle();
    SVNoteContext::standin_resetSharedContextForTesting();
    NSRunLoop::main().standin_removeAllPendingWork();
}

// Notes the time per column of the size.
void notePerColumn(benchmark::State& state, const char* name, double seconds) {
    const auto columns = static_cast<double>(state.range(0));
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["columns"] = columns;
    noteSizeFigure(std::string(name) + " per column", state.range(0), kLargest,
                   seconds * 1e6 / iterations / columns, "us");
}

// Runs the actions in order; false (with the reason given to the benchmark) when one fails.
bool runAll(VelloeEditorSession& session, const std::vector<std::string>& actions, benchmark::State& state) {
    for (const auto& action : actions) {
        auto result = session.run(action);
        if (!result.ok) {
            state.SkipWithError(
                (action + " failed: " + (result.lines.empty() ? "" : result.lines.front())).c_str());
            return false;
        }
    }
    return true;
}

void BM_WideTableOpenRightToLeft(benchmark::State& state) {
    const std::string identifier = wideTableNote(static_cast<NSUInteger>(state.range(0)), kRows, true);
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
    notePerColumn(state, "BM_WideTableOpenRightToLeft", seconds);
    closeStore();
}
BENCHMARK(BM_WideTableOpenRightToLeft)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(kLargest)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_WideTableClickLastColumn(benchmark::State& state) {
    const auto columns = static_cast<NSUInteger>(state.range(0));
    const std::string identifier = wideTableNote(columns, kRows, false);
    const std::string click =
        "click-table 0 --cell " + std::to_string(columns - 1) + "," + std::to_string(kRows - 1);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = openEditor(identifier, state);
        if (!session)
            break;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool clicked = runAll(*session, {click}, state);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        session.reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
        if (!clicked)
            break;
    }
    notePerColumn(state, "BM_WideTableClickLastColumn", seconds);
    closeStore();
}
BENCHMARK(BM_WideTableClickLastColumn)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(kLargest)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_WideRowPasteUndoRedo(benchmark::State& state) {
    const auto columns = static_cast<NSUInteger>(state.range(0));
    const std::string row = (std::filesystem::temp_directory_path() /
                             ("velloe-bench-wide-row-" + std::to_string(::getpid()) + ".tsv"))
                                .string();
    {
        std::ofstream out(row);
        for (NSUInteger c = 0; c < columns; ++c)
            out << (c ? "\t" : "") << "p" << c;
        out << "\n";
    }
    const std::string identifier = wideTableNote(3, 2, false);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = openEditor(identifier, state);
        if (!session || !runAll(*session, {"load-pasteboard " + row, "select-cells 1,1:1,1"}, state))
            break;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool done = runAll(*session, {"paste", "undo", "redo"}, state);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        session.reset();
        NSRunLoop::main().standin_runUntilIdle();
        state.ResumeTiming();
        if (!done)
            break;
    }
    std::filesystem::remove(row);
    notePerColumn(state, "BM_WideRowPasteUndoRedo", seconds);
    closeStore();
}
BENCHMARK(BM_WideRowPasteUndoRedo)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(kLargest)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
