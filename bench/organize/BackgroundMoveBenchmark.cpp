// Moving 10,000 notes between two folders in the background and undoing it, on an in-memory
// store. Reports the time per note (move and undo together) and the longest time the main queue
// went without a turn while the tasks ran: the merges of the worker's saves and the completions
// are what runs there. Arguments: the number of notes, and whether the caller asks for the moved
// notes (turning every moved ID back into a note of the main context, in the completion).
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVNoteContext+BackgroundMove.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main queue until no organizing task runs; answers the longest gap between two turns.
double runMainQueueUntilTasksEnd() {
    auto last = Clock::now();
    double longest = 0;
    bool stop = false;
    std::function<void()> beat = [&] {
        auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
        // A millisecond later, so that each turn of the loop ends and the predicate is checked.
        if (!stop)
            NSRunLoop::main().postAfter(0.001, beat);
    };
    NSRunLoop::main().postAfter(0.001, beat);
    (void)NSRunLoop::main().runUntil([] { return SVOrganizingRunningTaskCount() == 0; }, 600);
    stop = true;
    NSRunLoop::main().runUntilIdle();
    NSRunLoop::main().removeAllPendingWork(); // the last heartbeat

    return longest;
}

void BM_BackgroundMoveAndUndo(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double longestGap = 0;
    double timedSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SVNoteContext::resetSharedContextForTesting();
        SVResetSharedUndoManagerForTesting();
        SVNoteContextConfiguration configuration;
        configuration.inMemory = true;
        SVNoteContext::startSharedContextWithOptions(0, configuration);
        auto noteContext = SVNoteContext::sharedContext();
        noteContext->addOrDeleteLocalAccountIfNecessary();
        auto context = noteContext->managedObjectContext();
        auto from = SVFolder::defaultFolderInContext(*context);
        auto to = SVFolder::newFolderInAccount(from->account());
        std::vector<std::shared_ptr<SVNote>> notes;
        for (int i = 0; i < count; ++i) {
            auto note = SVNote::newEmptyNoteInFolder(from);
            note->setAttributedString(NSAttributedString("Note " + std::to_string(i)));
            notes.push_back(note);
        }
        (void)noteContext->save();
        state.ResumeTiming();
        const auto started = Clock::now();

        bool moved = false;
        if (state.range(1))
            undoablyMoveNotes(*noteContext, notes, to, std::nullopt, nullptr,
                              [&](auto&, auto&) { moved = true; });
        else
            undoablyMoveNotes(*noteContext, notes, to, std::nullopt, nullptr, nullptr), moved = true;
        longestGap = std::max(longestGap, runMainQueueUntilTasksEnd());
        SVSharedUndoManager().undo();
        longestGap = std::max(longestGap, runMainQueueUntilTasksEnd());
        timedSeconds += std::chrono::duration<double>(Clock::now() - started).count();

        state.PauseTiming();
        if (!moved || notes.front()->folder() != from)
            state.SkipWithError("the move or its undo did not finish");
        notes.clear();
        SVResetSharedUndoManagerForTesting();
        NSRunLoop::main().removeAllPendingWork();
        SVNoteContext::resetSharedContextForTesting();
        state.ResumeTiming();
    }
    state.counters["per_note_us"] =
        timedSeconds * 1e6 / (static_cast<double>(count) * static_cast<double>(state.iterations()));
    state.counters["longest_main_queue_gap_ms"] = longestGap;
}
BENCHMARK(BM_BackgroundMoveAndUndo)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
