// Listing a store as `velloe-store list` does, over 250 .. 2,000 top-level folders, each with a
// subfolder holding another: the time per folder should stay flat, since the list visits each
// folder once.
#include "VelloeStoreFixture.h"
#include "VelloeStoreListing.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVNoteContext.h"
#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>

namespace {

// Builds the fixture in memory from the inside out, because each folder is moved into its parent
// and can't be filled in afterwards. The default folder takes index 0, so the chain for i starts
// at i + 1: for i = 0 the grandchild's place is "accounts[0].folders[1].folders[0].folders[0]".
// The result holds 3 * count + 1 folders, 751 for a count of 250.
VelloeFixture manyFolders(int count) {
    VelloeFixture fixture;
    fixture.path = "bench.json";
    VelloeFixtureAccount account;
    account.name = "On My Mac";
    account.place = "accounts[0]";
    VelloeFixtureFolder notes;
    notes.title = "Notes";
    notes.isDefault = true;
    notes.place = "accounts[0].folders[0]";
    account.folders.push_back(std::move(notes));
    for (int i = 0; i < count; ++i) {
        const auto place = "accounts[0].folders[" + std::to_string(i + 1) + "]";
        VelloeFixtureFolder grandchild;
        grandchild.title = "Grandchild " + std::to_string(i);
        grandchild.place = place + ".folders[0].folders[0]";
        VelloeFixtureFolder child;
        child.title = "Child " + std::to_string(i);
        child.place = place + ".folders[0]";
        child.folders.push_back(std::move(grandchild));
        VelloeFixtureFolder folder;
        folder.title = "Folder " + std::to_string(i);
        folder.place = place;
        folder.folders.push_back(std::move(child));
        account.folders.push_back(std::move(folder));
    }
    fixture.accounts.push_back(std::move(account));
    return fixture;
}

void BM_ListStoreOfManyFolders(benchmark::State& state) {
    velloe_sharedRegisterClasses();
    const int count = static_cast<int>(state.range(0));
    const auto directory =
        std::filesystem::temp_directory_path() / ("velloe-bench-list-" + NSUUID().UUIDString());
    {
        // This scope ends the life of the fixture and the loading stores before the timed loop
        // opens the same directory again.
        auto fixture = manyFolders(count);
        auto stores = VelloeOpenStores(directory.string(), VelloeOpeningForFixture(fixture));
        if (!stores || !VelloeLoadFixture(fixture, *stores)) {
            state.SkipWithError("the store could not be made");
            return;
        }
    }
    // Work left over from the load runs here, outside the timing, and before the shared context is
    // reset.
    NSRunLoop::main().standin_runUntilIdle();
    SVNoteContext::standin_resetSharedContextForTesting();
    size_t folders = 0;
    for (auto _ : state) {
        {
            // Opening is inside the timed region, so each iteration pays for a fresh open as well
            // as the listing.
            auto stores = VelloeOpenStores(directory.string(), VelloeStoreOpening::Existing);
            if (!stores) {
                state.SkipWithError("cannot open the stores");
                break;
            }
            // Starts again each iteration, so that after the loop it holds the folders of one
            // listing, not a running total.
            folders = 0;
            auto listed = VelloeStreamObjects(*stores, [&](const VelloeListedObject& object) {
                folders += object.kind == "folder" ? 1 : 0;
                return true;
            });
            // A lower bound: the default folder comes on top of the three per chain.
            if (!listed || folders < size_t(3 * count))
                state.SkipWithError("the listing failed");
        }
        SVNoteContext::standin_resetSharedContextForTesting();
    }
    // Seconds per folder listed: flat when the listing is linear in the folders.
    state.counters["per_folder"] =
        benchmark::Counter(double(state.iterations()) * double(folders),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Pending work is run before the directory is deleted.
    NSRunLoop::main().standin_runUntilIdle();
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_ListStoreOfManyFolders)->Arg(250)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
