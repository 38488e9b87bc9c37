// Trashing N notes of a folder the user shares, at three sizes: each trashed note records its
// deletion on the share's root, so the root's list of records grows by N. Timed: the trash and the
// save that writes it. Each size's fastest run is printed beside the smaller size's (time_ratio,
// for a size_ratio of 2: about 2 when linear); the fastest of three, as a loaded machine only
// lengthens a run.
#include "foundation/NSRunLoop.h"
#include "foundation/NSUndoManager.h"
#include "organize/SVNoteContext+UndoSupport.h"
#include "support/InMemoryBenchStore.h"
#include "support/PerSizeRatio.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>

namespace {

void BM_TrashNotesOfASharedFolder(benchmark::State& state) {
    static std::map<int64_t, double> perSize;
    const int count = static_cast<int>(state.range(0));
    double fastest = 0;
    size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto noteContext = restartInMemoryBenchStore();
        auto context = noteContext->managedObjectContext();
        auto account = SVFolder::defaultFolderInContext(*context)->account();
        account->setUserRecordName("_me");
        auto shared = SVFolder::newFolderInAccount(account);
        shared->setTitle("Club");
        shared->setSharedRootObject(true);
        shared->setShareParticipants(
            {{"_me", "Ana", "Ruiz", true, false}, {"_bo", "Bo", "Lind", false, false}});
        std::vector<std::shared_ptr<SVNote>> notes;
        for (int i = 0; i < count; ++i) {
            auto note = SVNote::newEmptyNoteInFolder(shared);
            note->setAttributedString(NSAttributedString("Note " + std::to_string(i)));
            notes.push_back(note);
        }
        (void)noteContext->save();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        auto& undo = SVSharedUndoManager();
        undo.beginUndoGrouping();
        undoablyTrashOrDeleteNotes(*noteContext, notes);
        undo.endUndoGrouping();
        if (!noteContext->save())
            state.SkipWithError("the trash could not be saved");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
        state.PauseTiming();
        records = shared->cloudSyncingObjectActivityEvents().size();
        notes.clear();
        shared = nullptr;
        account = nullptr;
        stopInMemoryBenchStore();
        state.ResumeTiming();
    }
    if (records != static_cast<size_t>(count))
        state.SkipWithError("not every trashed note recorded its deletion");
    reportPerSizeRatio(state, perSize, count, fastest, "per_note_us");
}
BENCHMARK(BM_TrashNotesOfASharedFolder)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
