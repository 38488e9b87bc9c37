// Deciding a move of the top folder of a chain of D folders, each in the one before and each with
// a note, into another folder of the account, as a drag asks before it drops (at four depths,
// deeper than the store allows: the decision then refuses the move, and says so only after it
// has screened every note of the chain). Timed: the decision alone, on the saved chain. Each depth's fastest
// run is printed per folder and beside the smaller depth's (time_ratio about size_ratio when the chain is
// walked once); the fastest of three, as a loaded machine only lengthens a run.
#include "foundation/NSRunLoop.h"
#include "organize/SVMoveDecision.h"
#include "support/InMemoryBenchStore.h"
#include "support/PerSizeRatio.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNote.h"
#include "velloe_shared/SVNoteContext.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>

namespace {

void BM_DecideMoveOfAFolderChain(benchmark::State& state) {
    static std::map<int64_t, double> perSize;
    const int depth = static_cast<int>(state.range(0));
    double fastest = 0;
    size_t decided = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto noteContext = restartInMemoryBenchStore();
        auto context = noteContext->managedObjectContext();
        auto account = SVFolder::defaultFolderInContext(*context)->account();
        std::vector<std::shared_ptr<SVFolder>> chain;
        for (int i = 0; i < depth; ++i) {
            auto folder = SVFolder::newFolderInAccount(account);
            folder->setTitle("Level " + std::to_string(i));
            if (!chain.empty())
                folder->setParent(chain.back());
            (void)SVNote::newEmptyNoteInFolder(folder);
            chain.push_back(folder);
        }
        auto destination = SVFolder::newFolderInAccount(account);
        destination->setTitle("Elsewhere");
        // Saved, as a program finds a store: the notes of each folder are then asked of the store.
        if (!noteContext->save()) {
            state.SkipWithError("the chain could not be saved");
            return;
        }
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        auto decision = SVMoveDecision::make({chain.front()}, destination);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
        state.PauseTiming();
        decided = decision ? decision->type() : 99;
        decision.reset();
        chain.clear();
        destination.reset();
        account.reset();
        stopInMemoryBenchStore();
        state.ResumeTiming();
    }
    // Deeper than the store allows, the move is refused.
    if (decided != SVMoveDecisionTypePreventWithAdditionalStep)
        state.SkipWithError("the move of a chain deeper than the limit was not refused for its depth");
    reportPerSizeRatio(state, perSize, depth, fastest, "per_folder_us");
}
BENCHMARK(BM_DecideMoveOfAFolderChain)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
