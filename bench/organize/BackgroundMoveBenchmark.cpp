// Moving notes between two folders in the background and undoing it, on an in-memory store.
// Reports the time per note (move and undo together) and the longest time the main queue went
// without a turn while the tasks ran, in wall time and in main-thread processor time: the merges
// of the worker's saves and the completions are what runs there. Arguments: the number of notes;
// whether the caller asks for the moved notes (turning every moved ID back into a note of the
// main context, in the completion); whether the main context holds both folders' note lists, as a
// list of the folder on screen would.
//
// The merge of one batch (kSVNoteProcessingBatchSize notes moved and saved by a worker) into the
// main context is measured alone too, beside folders of different sizes: the longest gap of the
// move should be about one such merge, whatever the number of notes.
#include "coredata/NSManagedObjectContext.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVNoteContext+BackgroundMove.h"
#include "support/InMemoryBenchStore.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

// The longest stretches the main queue went without a turn: in wall time, and in time the main
// thread spent working (which a loaded machine taking the processor away does not lengthen).
struct MainQueueGaps {
    double wallMs = 0;
    double workMs = 0;
};

double threadCPUMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the main queue until no organizing task runs; answers the longest gaps between two turns.
MainQueueGaps runMainQueueUntilTasksEnd() {
    auto last = Clock::now();
    double lastCPU = threadCPUMs();
    MainQueueGaps longest;
    bool stop = false;
    std::function<void()> beat = [&] {
        auto now = Clock::now();
        const double cpu = threadCPUMs();
        longest.wallMs =
            std::max(longest.wallMs, std::chrono::duration<double, std::milli>(now - last).count());
        longest.workMs = std::max(longest.workMs, cpu - lastCPU);
        last = now;
        lastCPU = cpu;
        // A millisecond later, so that each turn of the loop ends and the predicate is checked.
        if (!stop)
            NSRunLoop::main().postAfter(0.001, beat);
    };
    NSRunLoop::main().postAfter(0.001, beat);
    (void)NSRunLoop::main().standin_runUntil([] { return SVOrganizingRunningTaskCount() == 0; }, 600);
    stop = true;
    NSRunLoop::main().standin_runUntilIdle();
    NSRunLoop::main().standin_removeAllPendingWork(); // the last heartbeat

    return longest;
}

// A fresh in-memory store with `count` notes in its default folder and an empty second folder.
struct MoveStore {
    std::shared_ptr<SVNoteContext> noteContext;
    std::shared_ptr<SVFolder> from, to;
    std::vector<std::shared_ptr<SVNote>> notes;

    explicit MoveStore(int count) {
        SVNoteContext::standin_resetSharedContextForTesting();
        standin_SVResetSharedUndoManagerForTesting();
        noteContext = startInMemoryBenchStore();
        auto context = noteContext->managedObjectContext();
        from = SVFolder::defaultFolderInContext(*context);
        to = SVFolder::newFolderInAccount(from->account());
        for (int i = 0; i < count; ++i) {
            auto note = SVNote::newEmptyNoteInFolder(from);
            note->setAttributedString(NSAttributedString("Note " + std::to_string(i)));
            notes.push_back(note);
        }
        (void)noteContext->save();
    }
    ~MoveStore() {
        notes.clear();
        from = to = nullptr;
        standin_SVResetSharedUndoManagerForTesting();
        NSRunLoop::main().standin_removeAllPendingWork();
        noteContext = nullptr;
        SVNoteContext::standin_resetSharedContextForTesting();
    }
    // As a list of each folder on screen would: the main context reads both folders' notes.
    void loadLists() const { (void)from->notes().size(), (void)to->notes().size(); }
};

void BM_BackgroundMoveAndUndo(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double longestGap = 0, longestWork = 0;
    double timedSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<MoveStore>(count);
        auto& noteContext = store->noteContext;
        auto& from = store->from;
        auto& to = store->to;
        auto& notes = store->notes;
        if (state.range(2))
            store->loadLists();
        state.ResumeTiming();
        const auto started = Clock::now();

        bool moved = false;
        if (state.range(1))
            undoablyMoveNotes(*noteContext, notes, to, std::nullopt, nullptr,
                              [&](auto&, auto&, auto&) { moved = true; });
        else
            undoablyMoveNotes(*noteContext, notes, to, std::nullopt, nullptr, nullptr), moved = true;
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1)
                SVSharedUndoManager().undo();
            auto gaps = runMainQueueUntilTasksEnd();
            longestGap = std::max(longestGap, gaps.wallMs);
            longestWork = std::max(longestWork, gaps.workMs);
        }
        timedSeconds += std::chrono::duration<double>(Clock::now() - started).count();

        state.PauseTiming();
        if (!moved || notes.front()->folder() != from || notes.back()->folder() != from ||
            (state.range(2) && from->notes().size() != notes.size()))
            state.SkipWithError("the move or its undo did not finish");
        store.reset();
        state.ResumeTiming();
    }
    state.counters["per_note_us"] =
        timedSeconds * 1e6 / (static_cast<double>(count) * static_cast<double>(state.iterations()));
    state.counters["longest_main_queue_gap_ms"] = longestGap;
    state.counters["longest_main_queue_work_ms"] = longestWork;
}
BENCHMARK(BM_BackgroundMoveAndUndo)
    ->ArgNames({"notes", "handler", "lists"})
    ->Args({1000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({1000, 0, 1})
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// One batch moved by a worker context and saved; timed: the main queue merging that save, with
// both folders' note lists loaded in the main context. The folder holds `notes` notes.
void BM_MergeOneBatch(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double mergeSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<MoveStore>(count);
        store->loadLists();
        NSRunLoop::main().standin_runUntilIdle();
        auto worker = store->noteContext->snapshotManagedObjectContext();
        auto toID = store->to->objectID();
        std::vector<std::shared_ptr<NSManagedObjectID>> batch;
        for (size_t i = 0; i < kSVNoteProcessingBatchSize; ++i)
            batch.push_back(store->notes[store->notes.size() - 1 - i]->objectID());
        worker->performBlockAndWait([&] {
            auto to = worker->objectWithID<SVFolder>(toID);
            for (auto& noteID : batch)
                if (auto note = worker->objectWithID<SVNote>(noteID))
                    note->setFolder(to);
            (void)worker->save();
        });
        state.ResumeTiming();
        const auto started = Clock::now();
        NSRunLoop::main().standin_runUntilIdle(); // the merge the save queued
        mergeSeconds += std::chrono::duration<double>(Clock::now() - started).count();
        state.PauseTiming();
        if (store->notes.back()->folder() != store->to ||
            store->to->notes().size() != kSVNoteProcessingBatchSize)
            state.SkipWithError("the merge did not bring the moved notes");
        store.reset();
        state.ResumeTiming();
    }
    state.counters["merge_ms"] = mergeSeconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MergeOneBatch)
    ->ArgNames({"notes"})
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
