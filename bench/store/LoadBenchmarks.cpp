// Loading a fixture of 20,000 notes in one folder into a fresh store folder, as velloe-store load
// does, with and without identifiers on the notes (arg 1 / 0). The two should stay within a
// small factor of each other: checking identifiers must not grow with the square of the notes.
#include "VelloeStoreFixture.h"
#include "VelloeStoreLoader.h"
#include "VelloeStoreStores.h"
#include "foundation/NSRunLoop.h"
#include "foundation/NSUUID.h"
#include "velloe_shared/SVNoteContext.h"
#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>

namespace {

constexpr int kLoadedNotes = 20000;

VelloeFixture manyNotes(bool identifiers) {
    VelloeFixture fixture;
    fixture.path = "bench.json";
    VelloeFixtureAccount account;
    account.name = "On My Mac";
    account.place = "accounts[0]";
    VelloeFixtureFolder folder;
    folder.title = "Many";
    folder.place = "accounts[0].folders[0]";
    for (int i = 0; i < kLoadedNotes; ++i) {
        VelloeFixtureNote note;
        if (identifiers)
            note.identifier = NSUUID().UUIDString();
        note.place = folder.place + ".notes[" + std::to_string(i) + "]";
        VelloeFixtureParagraph paragraph;
        paragraph.text = "Note " + std::to_string(i);
        note.paragraphs.push_back(std::move(paragraph));
        folder.notes.push_back(std::move(note));
    }
    account.folders.push_back(std::move(folder));
    fixture.accounts.push_back(std::move(account));
    return fixture;
}

void BM_LoadTwentyThousandNotes(benchmark::State& state) {
    velloe_sharedRegisterClasses();
    auto fixture = manyNotes(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        auto directory =
            std::filesystem::temp_directory_path() / ("velloe-bench-load-" + NSUUID().UUIDString());
        state.ResumeTiming();
        {
            auto stores = VelloeOpenStores(directory.string(), VelloeOpeningForFixture(fixture));
            if (!stores) {
                state.SkipWithError("cannot open the stores");
                break;
            }
            auto loaded = VelloeLoadFixture(fixture, *stores);
            if (!loaded || loaded->notes != kLoadedNotes)
                state.SkipWithError("the load failed");
        }
        state.PauseTiming();
        NSRunLoop::main().standin_runUntilIdle();
        std::filesystem::remove_all(directory);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadTwentyThousandNotes)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
