// Reading every folder of a store whose folder parents loop, as a listing does (each folder's
// subfolders and depth), at four sizes: half of the folders are one loop of parents, as another
// program could leave them, and each of a quarter hangs below a member of the loop with one
// subfolder of its own. Timed: the reading. Each size's fastest run is printed per folder and
// beside the smaller size's (time_ratio, for a size_ratio of 2: about 2 when linear); the fastest
// of three, as a loaded machine only lengthens a run.
#include "foundation/NSRunLoop.h"
#include "support/InMemoryBenchStore.h"
#include "support/PerSizeRatio.h"
#include "velloe_shared/NSUndoManager+SVShared.h"
#include "velloe_shared/SVAccount.h"
#include "velloe_shared/SVFolder.h"
#include "velloe_shared/SVNoteContext.h"
#include "velloe_shared/SVNoteStoreModel.h"
#include "velloe_shared/SVStoreDamage.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>

namespace {

void BM_ReadFoldersBelowAParentLoop(benchmark::State& state) {
    static std::map<int64_t, double> perSize;
    const int count = static_cast<int>(state.range(0));
    double fastest = 0;
    size_t subfolders = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto noteContext = restartInMemoryBenchStore();
        auto context = noteContext->managedObjectContext();
        auto account = SVFolder::defaultFolderInContext(*context)->account();
        std::vector<std::shared_ptr<SVFolder>> loop;
        for (int i = 0; i < count / 2; ++i) {
            loop.push_back(SVFolder::newFolderInAccount(account));
            loop.back()->setTitle("Loop " + std::to_string(i));
        }
        // Written as a damaged store holds it: the folder itself refuses a loop.
        for (size_t i = 0; i < loop.size(); ++i)
            loop[i]->setRelatedObject(SVNoteStoreKey::parent, loop[(i + 1) % loop.size()]);
        for (int i = 0; i < count / 4; ++i) {
            auto below = SVFolder::newFolderInAccount(account);
            below->setTitle("Below " + std::to_string(i));
            below->setRelatedObject(SVNoteStoreKey::parent, loop[static_cast<size_t>(i) % loop.size()]);
            auto under = SVFolder::newFolderInAccount(account);
            under->setTitle("Under " + std::to_string(i));
            under->setRelatedObject(SVNoteStoreKey::parent, below);
        }
        auto folders = account->folders();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        subfolders = 0;
        size_t depths = 0;
        {
            SVFolder::LoopReading reading;
            for (const auto& folder : folders) {
                subfolders += folder->children().size();
                depths += folder->depth();
            }
        }
        benchmark::DoNotOptimize(depths);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
        state.PauseTiming();
        (void)SVTakeStoreDamage();
        for (auto& folder : loop)
            folder->setRelatedObject(SVNoteStoreKey::parent, nullptr);
        loop.clear();
        folders.clear();
        account = nullptr;
        stopInMemoryBenchStore();
        state.ResumeTiming();
    }
    // Each folder below the loop shows its one subfolder; a loop member shows the one below it.
    if (subfolders != static_cast<size_t>(count / 4) * 2)
        state.SkipWithError("the subfolders read are not those stored");
    reportPerSizeRatio(state, perSize, count, fastest, "per_folder_us");
}
BENCHMARK(BM_ReadFoldersBelowAParentLoop)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
